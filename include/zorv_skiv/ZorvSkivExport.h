/// \file
/// Marks the four plain names that the zorv_skiv_plugin_manager library exports.
#ifndef ZORV_SKIV_ZORVSKIVEXPORT_H
#define ZORV_SKIV_ZORVSKIVEXPORT_H

/// Exports a declaration from the library and imports it into a host: dllexport or dllimport on
/// Windows, default visibility with GCC and Clang.
#if defined(_WIN32)
#if defined(ZORV_SKIV_BUILDING_LIBRARY)
#define ZORV_SKIV_API __declspec(dllexport)
#else
#define ZORV_SKIV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZORV_SKIV_API __attribute__((visibility("default")))
#else
#define ZORV_SKIV_API
#endif

/// Lets GCC and Clang check a caller's printf-style arguments against its format, by the C99 rules that
/// the library formats with on every platform. GCC for Windows takes plain "printf" as the Microsoft
/// runtime's rules (no %zu), whatever the caller's own stdio uses; Clang's "printf" is C99 everywhere.
#if defined(__GNUC__) && defined(_WIN32) && !defined(__clang__)
#define ZORV_SKIV_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(gnu_printf, format_index, first_value)))
#elif defined(__GNUC__)
#define ZORV_SKIV_PRINTF_FORMAT(format_index, first_value) \
  __attribute__((format(printf, format_index, first_value)))
#else
#define ZORV_SKIV_PRINTF_FORMAT(format_index, first_value)
#endif

#endif  // ZORV_SKIV_ZORVSKIVEXPORT_H
