/*
 * Checks that win32::dpapiProtect and win32::dpapiUnprotect undo each other when given the same
 * entropy, and that win32::wipe zeroes a buffer in place. samples() supplies the same set of
 * awkward inputs to the round trip and wipe tests. The refusal tests change the entropy or the
 * stored bytes and expect an empty optional, not altered data.
 */
#include "core/platform/win/Dpapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using win32::Bytes;

namespace {

const std::string entropy = "com.tavrik.brenlow password v1";

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct Sample {
    const char* name;
    Bytes plain;
};

std::vector<Sample> samples() {
    // The explicit length keeps the zero bytes inside the text; without it the string would end
    // after "a".
    std::string binary("a\0b\0\xff\x80", 6);
    return {
        {"ascii", bytesOf("abcd-efgh-ijkl-mnop")},
        {"unicode", bytesOf("пароль-密码-🔑-ümlaut")},
        {"empty", {}},
        {"long", bytesOf(std::string(100000, 'x') + "尾")},
        {"binary", bytesOf(binary)},
    };
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace

TEST(Dpapi, RoundTripsEveryTextAndNeverShowsItInTheSealedForm) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        const std::optional<Bytes> sealed = win32::dpapiProtect(sample.plain, entropy);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_GT(sealed->size(), sample.plain.size());
        // std::search finds an empty needle at the start of a non-empty range, so contains() would
        // report the empty sample as visible.
        if (!sample.plain.empty()) {
            EXPECT_FALSE(contains(*sealed, sample.plain));
        }
        EXPECT_EQ(win32::dpapiUnprotect(*sealed, entropy), sample.plain);
    }
}

TEST(Dpapi, SealingTheSameTextTwiceGivesDifferentValues) {
    const Bytes plain = bytesOf("abcd-efgh-ijkl-mnop");
    EXPECT_NE(win32::dpapiProtect(plain, entropy), win32::dpapiProtect(plain, entropy));
}

TEST(Dpapi, AValueSealedForAnotherPurposeDoesNotOpen) {
    const std::optional<Bytes> sealed = win32::dpapiProtect(bytesOf("abcd-efgh-ijkl-mnop"), entropy);
    ASSERT_TRUE(sealed.has_value());
    // The last value differs from the right one by a single trailing zero byte, so it opens
    // nothing only if the entropy counts with its full length and not as a C string.
    for (const std::string& other :
         {std::string(), std::string("com.tavrik.brenlow password v2"), entropy + '\0'}) {
        EXPECT_FALSE(win32::dpapiUnprotect(*sealed, other).has_value());
    }
}

// Damage in the encrypted data, its signature or the blob's leading version and provider fields is
// refused. (Wine's DPAPI leaves some header fields in between unchecked; Windows signs them too.)
TEST(Dpapi, AFlippedByteIsRefused) {
    const std::optional<Bytes> sealed = win32::dpapiProtect(bytesOf("пароль-密码"), entropy);
    ASSERT_TRUE(sealed.has_value());
    // The positions below are the first 20 and the last 48 bytes, 68 together. A larger blob keeps
    // the two ranges apart and size() - 48 from wrapping around.
    ASSERT_GT(sealed->size(), 68u);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < 20; ++i) {
        positions.push_back(i);
    }
    for (std::size_t i = sealed->size() - 48; i < sealed->size(); ++i) {
        positions.push_back(i);
    }
    for (const std::size_t position : positions) {
        // Each round starts from a fresh copy, so exactly one bit differs from the sealed value.
        Bytes damaged = *sealed;
        damaged[position] ^= 0x01;
        EXPECT_FALSE(win32::dpapiUnprotect(damaged, entropy).has_value()) << "byte " << position;
    }
}

TEST(Dpapi, WhatWasNeverSealedDoesNotOpen) {
    const std::optional<Bytes> sealed = win32::dpapiProtect(bytesOf("abcd"), entropy);
    ASSERT_TRUE(sealed.has_value());
    // The third case starts like a real blob but is cut in half, so a valid beginning must not be
    // enough.
    const Bytes cases[] = {
        {},
        bytesOf("abcd-efgh-ijkl-mnop"),
        Bytes(sealed->begin(), sealed->begin() + sealed->size() / 2),
        Bytes(300, 0xAB),
    };
    for (const Bytes& stored : cases) {
        EXPECT_FALSE(win32::dpapiUnprotect(stored, entropy).has_value()) << stored.size() << " bytes";
    }
}

TEST(Dpapi, WipeZeroesEveryByteAndKeepsTheSize) {
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        // wipe() changes its argument, so it gets a copy and the sample still supplies the
        // expected size.
        Bytes bytes = sample.plain;
        win32::wipe(bytes);
        EXPECT_EQ(bytes, Bytes(sample.plain.size(), 0));
    }
}
