# The hardening Debian builds its packages with (dpkg-buildflags): checked
# string and memory functions where the compiler can size the buffer, a
# stack protector, and the relocations made read-only before main() runs.
# Not with the sanitizers or the fuzzer, which bring checks of their own and
# do not mix with the checked functions; the checked functions need an
# optimised build.
if(NOT KX7_SANITIZE AND NOT KX7_FUZZ)
  add_compile_options(-fstack-protector-strong
                      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
