#pragma once
// <fmt/core.h>, with fmt's formatting core called from libfmt instead of
// compiled again in each file. fmt 9 declares no explicit instantiation of
// detail::vformat_to<char>, so every file that formats into a buffer (each
// spdlog call does, and so does format_to) otherwise compiles its own copy of
// the whole core: in a server file that logs, about three quarters of the
// object code and near half the compile time under the sanitizers. libfmt
// instantiates and exports it, and the declaration below makes each use a
// call to that one. kelvo/base/error.hpp and kelvo/base/log.hpp include this,
// so nearly every file has it.

#include <fmt/core.h>

// libfmt is built with g++; clang mangles this specialization's name
// differently (the std::is_same inside its signature), so under clang, as in
// the fuzz build, each file keeps its own copy.
#if defined(__GNUC__) && !defined(__clang__)
extern template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                                   fmt::basic_format_args<fmt::buffer_context<char>>,
                                                   fmt::detail::locale_ref);
#endif
