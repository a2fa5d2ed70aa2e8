# cmake -DIN=FILE -DOUT=FILE.gz -P Gzip.cmake: compresses IN into OUT as
# Debian wants its manuals and changelogs: the best compression, and no file
# name or time stamp in the header, so that two builds give the same bytes.
execute_process(COMMAND gzip -9 -n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress ${IN}")
endif()
