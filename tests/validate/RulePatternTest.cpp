/*
 * Holds a small pattern matcher to three promises: it agrees with QRegularExpression on the syntax
 * it takes, it refuses to compile anything else, and its work stays within a budget of steps. A
 * pattern is compiled once and then matched against many names, with the budget passed to each
 * match.
 */
#include "core/validate/RulePattern.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using validate::RulePattern;

// The patterns codesign writes into rules2, and the names they are matched against: the matcher
// answers as a regular-expression engine does.
TEST(RulePattern, MatchesCodesignRulesAsARegexEngineDoes) {
    const char* patterns[] = {
        "^.*",
        "^.*\\.lproj/",
        "^.*\\.lproj/locversion.plist$",
        "^(.*/)?\\.DS_Store$",
        "^Info\\.plist$",
        "^PkgInfo$",
        "^[^/]+$",
        "^Base\\.lproj/",
        "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
        "(Automator|Spotlight|LoginItems))/",
        "^.*\\.dSYM($|/)",
        "^embedded\\.provisionprofile$",
        "^(?:a|b)+c?$",
        "^[a-cx-z0-9_]*\\.txt$",
        "lproj",
        "^$",
        "a|",
    };
    const char* names[] = {
        "",
        "Info.plist",
        "Info.plistX",
        "PkgInfo",
        ".DS_Store",
        "fr.lproj/.DS_Store",
        "fr.lproj/Main.strings",
        "Base.lproj/LaunchScreen.storyboardc/Info.plist",
        "Frameworks/Kit.framework",
        "Library/Spotlight/x",
        "App.dSYM",
        "App.dSYM/Contents",
        "App.dSYMs",
        "abab",
        "ababc",
        "abca",
        "zz9_.txt",
        "Zz.txt",
        "fr.lproj/locversion.plist",
        "a/b/c",
    };
    for (const char* pattern : patterns) {
        const auto compiled = RulePattern::compile(QString::fromLatin1(pattern));
        ASSERT_TRUE(compiled) << pattern;
        const QRegularExpression reference(QString::fromLatin1(pattern));
        ASSERT_TRUE(reference.isValid()) << pattern;
        // Both sides search, so "lproj" is found in the middle of a name and "a|" matches even the
        // empty one. "^.*\\.dSYM($|/)" takes App.dSYM and App.dSYM/Contents but not App.dSYMs.
        for (const char* name : names) {
            // A fresh budget for each pair, so no answer depends on the names before it.
            std::int64_t budget = 1'000'000;
            EXPECT_EQ(compiled->matches(QString::fromUtf8(name), budget),
                      reference.match(QString::fromUtf8(name)).hasMatch())
                << pattern << " on " << name;
        }
    }
}

TEST(RulePattern, RefusesWhatIsBeyondCodesignsSyntax) {
    for (const char* pattern :
         {"a{2,3}", "(a", "a)", "[a", "*a", "a**b\\", "(?=a)", "\\d+", "\\1", "[z-a]"}) {
        EXPECT_FALSE(RulePattern::compile(QString::fromLatin1(pattern))) << pattern;
    }
    // One character over the limit, and only plain letters, so nothing but the length can be the
    // reason.
    EXPECT_FALSE(RulePattern::compile(QString(RulePattern::kMaxPatternLength + 1, QLatin1Char('a'))));
}

// A pattern written to backtrack costs the name's length times its own size, and a spent budget
// answers no at once.
TEST(RulePattern, ABacktrackingPatternCostsLinearSteps) {
    const auto nested = RulePattern::compile(QStringLiteral("^(a+)+(b+)+$"));
    ASSERT_TRUE(nested);
    // The missing b rules out a match, but an engine that backtracks would first try the countless
    // ways to split the 5000 letters between the nested repeats.
    const QString name = QString(5000, QLatin1Char('a')) + QLatin1Char('c');
    std::int64_t budget = 1'000'000;
    EXPECT_FALSE(nested->matches(name, budget));
    EXPECT_GT(budget, 0); // 5001 positions of a program of a dozen nodes
    // The budget handed over is 0. The name does fit the pattern, so the no can come only from the
    // budget.
    std::int64_t spent = 0;
    EXPECT_FALSE(nested->matches(QString(100, QLatin1Char('a')) + QLatin1Char('b'), spent));
}
