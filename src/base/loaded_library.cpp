/*
 * Opens a shared library at run time and keeps the first failure in one Outcome, so a caller can
 * take all its functions and check State() once. The pointers handed out are good only while the
 * object lives.
 */
#include "base/loaded_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <utility>

namespace kx7 {

LoadedLibrary::LoadedLibrary(const char* soname, std::string needed_for)
    : soname_(soname), needed_for_(std::move(needed_for)) {
  // RTLD_NOW resolves the library's undefined symbols here, so a broken dependency fails now and
  // not in a later call.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = ::dlerror();
    state_ = Outcome::Failed(std::error_code(ELIBACC, std::generic_category()),
                             soname_ + " cannot be loaded (" +
                                 (reason != nullptr ? reason : "unknown reason") + "); " +
                                 needed_for_ + ".");
  }
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr && state_.ok()) {
    state_ = Outcome::Failed(
        std::error_code(ELIBBAD, std::generic_category()),
        soname_ + " has no function " + name + " (an older version?); " + needed_for_ + ".");
  }
  return symbol;
}

}  // namespace kx7
