// A system library loaded when a feature that is seldom used first needs it,
// and the functions taken from it by name: libpng for a script's snapshot,
// libudev for the serial device list.
//
// Why not linked: the dynamic loader maps every linked library, and what it
// links in turn, when the program starts, and each mapping costs resident
// memory for the whole run; a text terminal that only mirrors a display
// needs neither library. The library keeps being what does the work: its
// own header gives each function's type (decltype of the declaration), so a
// call through the table is checked as a direct call would be.
//
// Models one opening (dlopen with RTLD_NOW | RTLD_LOCAL) for as long as the
// object lives, closed by the destructor; the user decides how long that is
// (one enumeration of the devices, or the rest of the run for libpng, whose
// callbacks need its functions). A library that cannot be loaded is the
// failure ELIBACC, a function it lacks ELIBBAD, each with words that name it
// and what needs it; never a crash.
//
// Threading: one thread uses an object; dlopen itself is safe from any.
#pragma once

#include <string>
#include <system_error>

#include "base/result.h"

namespace kx7 {

class LoadedLibrary {
 public:
  // `soname`: the file name the loader looks for ("libpng16.so.16");
  // `needed_for`: what needs it and where it comes from, for the failure's
  // words ("a snapshot is written by libpng (Debian package libpng16-16)").
  LoadedLibrary(const char* soname, std::string needed_for);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Sets `*function` to the library's function `name`. A missing one leaves
  // it null and makes State() a failure (the first missing one is told).
  template <class Function>
  void Take(const char* name, Function** function) {
    *function = reinterpret_cast<Function*>(Symbol(name));
  }

  // Success once the library is open and every function taken was found.
  [[nodiscard]] const Outcome& State() const { return state_; }

 private:
  void* handle_ = nullptr;
  std::string soname_;
  std::string needed_for_;
  Outcome state_;

  void* Symbol(const char* name);
};

}  // namespace kx7
