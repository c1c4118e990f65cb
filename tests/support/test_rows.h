// Names for the rows of a parameterised test (TEST_P with
// INSTANTIATE_TEST_SUITE_P), so that each row runs, passes and fails as a
// test of its own under a name that says which case it is.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

// A text as a test name: letters and digits kept, every run of anything else
// one '_' (GoogleTest takes nothing else in a name); "row" for an empty one.
inline std::string test_name_of(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "row" : out;
}

// The name generator for rows that carry their name in a field `name`.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return test_name_of(info.param.name);
    }
};

// For rows whose text is the case itself (a path, a key sequence), where two
// texts may come out as one name: the row's number, then the text.
inline std::string numbered_test_name(size_t index, std::string_view text) {
    return std::to_string(index) + "_" + test_name_of(text);
}

// The name generator for rows that are texts themselves (const char* or
// std::string parameters).
struct TextRowName {
    template <class Text>
    std::string operator()(const testing::TestParamInfo<Text>& info) const {
        return numbered_test_name(info.index, info.param);
    }
};
