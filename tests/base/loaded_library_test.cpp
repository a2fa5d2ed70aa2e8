// A library loaded when first needed: its functions are callable through
// the table, and a missing library or function is a failure that names it
// and what needs it, with every function left null.
#include "base/loaded_library.h"

#include <cerrno>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kx7 {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* NEEDED_FOR = "the test needs it";

TEST(LoadedLibrary, TakesFunctionsThatWorkAsTheLinkedOnes) {
  LoadedLibrary library("libc.so.6", NEEDED_FOR);
  decltype(&std::strlen) length = nullptr;
  library.Take("strlen", &length);
  ASSERT_TRUE(library.State().ok()) << library.State().text;
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("terminal"), 8U);
}

TEST(LoadedLibrary, AMissingLibraryOrFunctionIsAFailureThatNamesIt) {
  struct Case {
    const char* soname;
    const char* function;
    int error;
    const char* named;  // the missing part, in the failure's words
  };
  for (const Case& one : {
           Case{"libkx7-no-such-library.so.9", "strlen", ELIBACC, "libkx7-no-such-library.so.9"},
           Case{"libc.so.6", "kx7_no_such_function", ELIBBAD, "kx7_no_such_function"},
       }) {
    SCOPED_TRACE(one.named);
    LoadedLibrary library(one.soname, NEEDED_FOR);
    decltype(&std::strlen) function = &std::strlen;
    library.Take(one.function, &function);
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ(library.State().error.value(), one.error);
    EXPECT_THAT(library.State().text, AllOf(HasSubstr(one.named), HasSubstr(NEEDED_FOR)));
  }
}

TEST(LoadedLibrary, TheFirstMissingFunctionIsTheOneTold) {
  LoadedLibrary library("libc.so.6", NEEDED_FOR);
  decltype(&std::strlen) first = nullptr;
  decltype(&std::strlen) second = nullptr;
  decltype(&std::strlen) found = nullptr;
  library.Take("kx7_first_missing", &first);
  library.Take("kx7_second_missing", &second);
  library.Take("strlen", &found);
  EXPECT_NE(found, nullptr);
  EXPECT_THAT(library.State().text, HasSubstr("kx7_first_missing"));
  EXPECT_THAT(library.State().text, Not(HasSubstr("kx7_second_missing")));
}

}  // namespace
}  // namespace kx7
