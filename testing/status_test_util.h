// Test helper: a transfer status given either as the enum or as its word
// ("pending"), so that test tables can keep the words the page sees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "transfer/transfer.h"

namespace zelto::test {

struct StatusArg {
    StatusArg(TransferStatus s) : value(s) {}  // NOLINT: either form reads naturally
    StatusArg(std::string_view word) {         // NOLINT
        EXPECT_TRUE(status_from_word(word, value)) << "not a status word: " << word;
    }
    StatusArg(const char* word) : StatusArg(std::string_view(word)) {}         // NOLINT
    StatusArg(const std::string& word) : StatusArg(std::string_view(word)) {}  // NOLINT
    TransferStatus value = TransferStatus::Scanning;
};

}  // namespace zelto::test
