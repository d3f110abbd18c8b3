#pragma once
// The fast and the reference decoder as one test parameter, and the names of
// the cases that pair each of them with a named case.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "payload/ReferenceUnpack.h"
#include "payload/UnpackStream.h"
#include "tests/support/PayloadBuilder.h"

namespace testpayload {

inline constexpr Decoder Decoders[] = {{"Fast", UnpackStream}, {"Reference", payload::UnpackStreamReference}};

// "<decoder>_<case>", for suites over Combine(ValuesIn(Decoders), cases that
// have a `name`).
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Decoder, Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

}  // namespace testpayload
