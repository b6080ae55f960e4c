/*
 * Pins down which names and passwords are accepted, the exact text of the refusals, and which user
 * names share a key. The error texts are compared whole because a client is shown them, so
 * rewording one in names.cpp means changing it here too. Literals with the `s` suffix keep their
 * NUL bytes, which a plain C string would cut off.
 */
#include "accounts/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvix::server {
namespace {

using namespace std::string_literals;

TEST(NameRule, UserNamesAreVisibleTextWithinTheBound) {
    struct name_case {
        std::string name;
        std::string error;  // empty: accepted
    };
    // The bound is tried at 64 and 65 characters. A lone space is both the first and the last
    // character, so it fails the rule about the ends. Of the two malformed cases, "\xC3(" is a
    // lead byte without its continuation, and "\xED\xA0\x80" encodes a surrogate, which UTF-8
    // forbids.
    for (const auto& c : {
             name_case{"maya13", ""},
             name_case{"Émile Zoë", ""},
             name_case{"Ле́на", ""},
             name_case{"学生", ""},
             name_case{"🦊fox", ""},
             name_case{std::string(64, 'a'), ""},
             name_case{"", "The user name must not be empty"},
             name_case{std::string(65, 'a'), "The user name is longer than 64 characters"},
             name_case{" ", "The user name must not begin or end with a space"},
             name_case{" maya", "The user name must not begin or end with a space"},
             name_case{"maya\u3000", "The user name must not begin or end with a space"},
             name_case{"tamsel\0"s, "The user name contains a control character"},
             name_case{"alice\0N"s, "The user name contains a control character"},
             name_case{"a\tb", "The user name contains a control character"},
             name_case{"a\x7f", "The user name contains a control character"},
             name_case{"a\u0085b", "The user name contains a control character"},
             name_case{"a\u202Eb", "The user name contains a bidirectional formatting character"},
             name_case{"a\u2066b\u2069", "The user name contains a bidirectional formatting character"},
             name_case{"a\u200Fb", "The user name contains a bidirectional formatting character"},
             name_case{"ma\u200Bya", "The user name contains an invisible formatting character"},
             name_case{"ma\u200Dya", "The user name contains an invisible formatting character"},
             name_case{"\uFEFFmaya", "The user name contains an invisible formatting character"},
             name_case{"ma\u00ADya", "The user name contains an invisible formatting character"},
             name_case{"a\u2028b", "The user name contains a line break"},
             name_case{"a\xC3(", "The user name is not valid UTF-8"},
             name_case{"\xED\xA0\x80", "The user name is not valid UTF-8"},
         }) {
        // Printed in escaped form, since many of these names hold characters that would not show
        // in the output.
        SCOPED_TRACE(::testing::PrintToString(c.name));
        const auto checked = check_username(c.name);
        // An accepted name maps to the empty string, so one comparison serves both outcomes.
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
    }
}

TEST(NameRule, PersonNamesMayBeEmptyAndHaveTheirOwnBound) {
    EXPECT_TRUE(check_person_name("", "last name"));
    // The trailing space would be refused in a user name.
    EXPECT_TRUE(check_person_name("Mary Ann ", "first name"));
    EXPECT_TRUE(check_person_name(std::string(100, 'x'), "first name"));
    EXPECT_EQ(check_person_name(std::string(101, 'x'), "first name").error(),
              "The first name is longer than 100 characters");
    // A very long value gets the same short message, which does not repeat the input.
    EXPECT_EQ(check_person_name(std::string(60 * 1024, 'x'), "last name").error(),
              "The last name is longer than 100 characters");
    EXPECT_EQ(check_person_name("Ann\u202E", "last name").error(),
              "The last name contains a bidirectional formatting character");
    EXPECT_EQ(check_person_name("A\0"s, "first name").error(), "The first name contains a control character");
}

TEST(NameRule, PasswordsHaveAtLeastEightCharacters) {
    EXPECT_TRUE(check_new_password("12345678"));
    // Seven letters and a NUL make eight characters: control characters are allowed in a password
    // and count.
    EXPECT_TRUE(check_new_password("ñññññññ\0"s));
    // The last one has 14 bytes but seven characters, so a check on bytes would wrongly accept it.
    for (const std::string& short_one : {""s, " "s, "1234567"s, "ñññññññ"s}) {
        EXPECT_EQ(check_new_password(short_one).error(), "The password must have at least 8 characters") << short_one;
    }
}

TEST(NameRule, SkillAndTopicNamesRefuseControlAndBidirectionalCharacters) {
    EXPECT_TRUE(check_path_name("Linear Equations", "skill"));
    // A slash and a percent sign are ordinary characters to this check.
    EXPECT_TRUE(check_path_name("a/b %", "skill"));
    EXPECT_EQ(check_path_name("a\u0085b", "skill").error(), "The skill name contains a control character");
    EXPECT_EQ(check_path_name("a\x1f", "topic").error(), "The topic name contains a control character");
    EXPECT_EQ(check_path_name("a\u202Eb", "topic").error(),
              "The topic name contains a bidirectional formatting character");
    // The byte FF cannot occur anywhere in UTF-8.
    EXPECT_EQ(check_path_name("a\xFF", "skill").error(), "The skill name is not valid UTF-8");
}

TEST(NameRule, UserNamesCompareWithoutCaseAfterNormalisation) {
    // Dereferences without a check, so it is for well-formed names; the malformed one below calls
    // username_key directly.
    const auto key = [](std::string_view name) { return *username_key(name); };
    EXPECT_EQ(key("Maya13"), key("maya13"));
    EXPECT_EQ(key("MAYA13"), key("maya13"));
    // Precomposed and combining spellings of É in either case.
    EXPECT_EQ(key("\u00C9mile"), key("E\u0301mile"));
    EXPECT_EQ(key("\u00C9mile"), key("e\u0301MILE"));
    // Case folding turns "ß" into "ss", so the two spellings meet although their lengths differ.
    EXPECT_EQ(key("Stra\u00DFe"), key("STRASSE"));
    EXPECT_NE(key("maya13"), key("maya 13"));
    // The key keeps the zero-width space. Such lookalikes are kept out by check_username, not by
    // the comparison.
    EXPECT_NE(key("maya"), key("maya\u200B"));
    EXPECT_FALSE(username_key("a\xFF"));

    // The long s in the last spelling folds to a plain "s".
    for (const std::string& reviewer : {"tamsel"s, "Tamsel"s, "TAMSEL"s, "tamſel"s}) {
        EXPECT_TRUE(is_reserved_username(reviewer)) << reviewer;
    }
    // One extra character of any kind gives another key. Apart from "tamsel2", check_username
    // refuses these names on other grounds.
    for (const std::string& other : {"tamsel2"s, " tamsel"s, "tamsel\0"s, "ta\u200Bmsel"s}) {
        EXPECT_FALSE(is_reserved_username(other)) << ::testing::PrintToString(other);
    }
}

}  // namespace
}  // namespace quorvix::server
