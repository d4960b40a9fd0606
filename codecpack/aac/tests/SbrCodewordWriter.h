// Writes codewords from the generated SBR and parametric-stereo codeword lists into handmade
// payloads.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "BitWriter.h"
#include "SbrCodewordLists.h"

namespace aac_test {

// The codeword of `index` in `book`; an index the book lacks fails the test.
template <size_t N>
void putSbrCodeword(BitWriter& w, const sbr_codewords::Codeword (&book)[N], int index) {
    for (const auto& c : book) {
        if (c.index == index) {
            w.put(c.bits, c.length);
            return;
        }
    }
    ADD_FAILURE() << "no codeword for " << index;
}

}  // namespace aac_test
