// What the fuzz targets check property lists against: a value stored in a
// form and read back must be the value it was, except where that form can't
// hold it exactly.
#pragma once

#include "PropertyList.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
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

// Reals are stored as 64-bit doubles in binary and with 17 digits in XML, so
// they come back exactly, but a NaN is never equal to itself (and XML keeps
// no sign or payload for it). libplist hands dates out as whole seconds and
// microseconds cut toward zero, so each read can lose a microsecond (and a
// rounding error of the double); XML writes whole seconds only.
inline bool sameAfterStoring(const plist::Value& original, const plist::Value& read, plist::Format format)
{
    if (const auto* a = std::get_if<double>(&original.v)) {
        const auto* b = std::get_if<double>(&read.v);
        return b && (*a == *b || (std::isnan(*a) && std::isnan(*b)));
    }
    if (const auto* a = std::get_if<plist::Date>(&original.v)) {
        const auto* b = std::get_if<plist::Date>(&read.v);
        const double reads = 2e-6 + 4 * std::abs(a->seconds) * std::numeric_limits<double>::epsilon();
        const double tolerance = reads + (format == plist::Format::XML ? 1.0 : 0.0);
        return b && std::abs(a->seconds - b->seconds) <= tolerance;
    }
    if (const auto* a = original.array()) {
        const auto* b = read.array();
        if (!b || a->size() != b->size()) {
            return false;
        }
        for (size_t i = 0; i < a->size(); ++i) {
            if (!sameAfterStoring((*a)[i], (*b)[i], format)) {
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
            if (keyA != keyB || !sameAfterStoring(valueA, valueB, format)) {
                return false;
            }
        }
        return true;
    }
    return original == read;
}

}  // namespace fuzz
