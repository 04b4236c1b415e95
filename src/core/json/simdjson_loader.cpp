#include "core/json/simdjson_loader.hpp"

#include <dlfcn.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>

#ifndef KESA_SIMDJSON_SONAME
#define KESA_SIMDJSON_SONAME "libsimdjson.so.14"
#endif

namespace kesa::json {
namespace {

void* library() noexcept {
  // Local: the library and the C++ runtime it brings bind among themselves, never to the copy of
  // the runtime linked into the program.
  static void* const handle = ::dlopen(KESA_SIMDJSON_SONAME, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The library's definition of a function of simdjson's header, by its mangled name. Only code
// that runs after simdjson_available() said yes calls these; reaching one without the library is
// a fault of ours.
template <typename Function>
Function library_function(const char* mangled) noexcept {
  void* symbol = library() != nullptr ? ::dlsym(library(), mangled) : nullptr;
  if (symbol == nullptr) {
    std::fprintf(stderr, "kesa: %s has no %s\n", KESA_SIMDJSON_SONAME, mangled);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

using ActiveImplementation = simdjson::internal::atomic_ptr<const simdjson::implementation>& (*)();
using FromChars = double (*)(const char*) noexcept;
using FromCharsUntil = double (*)(const char*, const char*) noexcept;

}  // namespace

bool simdjson_available() noexcept {
  static const bool available =
      library() != nullptr &&
      ::dlsym(library(), "_ZN8simdjson25get_active_implementationEv") != nullptr;
  return available;
}

}  // namespace kesa::json

// The functions of simdjson's header that live in its library: what the header's inline code
// calls (the number-parsing fallbacks only where the compiler keeps them, as without
// optimisation). Each forwards to the library's own definition.
namespace simdjson {

internal::atomic_ptr<const implementation>& get_active_implementation() {
  static const auto function = kesa::json::library_function<kesa::json::ActiveImplementation>(
      "_ZN8simdjson25get_active_implementationEv");
  return function();
}

namespace internal {

double from_chars(const char* first) noexcept {
  static const auto function =
      kesa::json::library_function<kesa::json::FromChars>("_ZN8simdjson8internal10from_charsEPKc");
  return function(first);
}

double from_chars(const char* first, const char* end) noexcept {
  static const auto function = kesa::json::library_function<kesa::json::FromCharsUntil>(
      "_ZN8simdjson8internal10from_charsEPKcS2_");
  return function(first, end);
}

}  // namespace internal
}  // namespace simdjson
