// What the fuzz targets check property lists against: a value stored in a
// form and read back must be the value it was.
#pragma once

#include "PropertyList.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

namespace plist = platform::plist;

// Stops the run with the reason; libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

inline void check(bool condition, const std::string& what)
{
    if (!condition) {
        fail(what);
    }
}

// Both stored forms give back every value they accept exactly, but a NaN
// (a real, or a date in binary form) is never equal to itself, and XML keeps
// no sign or payload for it.
inline bool identical(const plist::Value& original, const plist::Value& read)
{
    if (const auto* a = std::get_if<double>(&original.v)) {
        const auto* b = std::get_if<double>(&read.v);
        return b && (*a == *b || (std::isnan(*a) && std::isnan(*b)));
    }
    if (const auto* a = std::get_if<plist::Date>(&original.v)) {
        const auto* b = std::get_if<plist::Date>(&read.v);
        return b && (a->seconds == b->seconds || (std::isnan(a->seconds) && std::isnan(b->seconds)));
    }
    if (const auto* a = original.array()) {
        const auto* b = read.array();
        if (!b || a->size() != b->size()) {
            return false;
        }
        for (size_t i = 0; i < a->size(); ++i) {
            if (!identical((*a)[i], (*b)[i])) {
                return false;
            }
        }
        return true;
    }
    if (const auto* a = original.dictionary()) {
        const auto* b = read.dictionary();
        if (!b || a->size() != b->size()) {
            return false;
        }
        for (size_t i = 0; i < a->size(); ++i) {
            const auto& [keyA, valueA] = a->entries()[i];
            const auto& [keyB, valueB] = b->entries()[i];
            if (keyA != keyB || !identical(valueA, valueB)) {
                return false;
            }
        }
        return true;
    }
    return original == read;
}

}  // namespace fuzz
