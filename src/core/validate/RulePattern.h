#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace validate {

// The regular expressions of a CodeResources `rules2` dictionary ("^(.*/)?\.DS_Store$"), matched in
// time linear in the name and the pattern: the file comes from the IPA, so a pattern built to
// backtrack must cost no more than any other. The syntax is what codesign writes: literals, `.`,
// escapes, `[...]` classes with ranges and negation, groups, `|`, `*`, `+`, `?` and the anchors
// `^` and `$`. Anything else (counted repetition, back references, look-arounds) is not compiled.
class RulePattern {
public:
    // Nothing for a pattern beyond that syntax or longer than kMaxPatternLength characters.
    static std::optional<RulePattern> compile(const QString& pattern);

    // Whether the pattern matches somewhere in `text` (anchors decide where). Every step of every
    // match is counted against `budget`; once it is spent, matching stops and answers no.
    bool matches(const QString& text, std::int64_t& budget) const;

    static constexpr int kMaxPatternLength = 512;

private:
    struct Node {
        enum Kind { character, any, set, split, jump, lineStart, lineEnd, accept } kind;
        char16_t c = 0;
        std::vector<std::pair<char16_t, char16_t>> ranges; // for a set
        bool negated = false;
        int next = -1;
        int alternative = -1; // split: the second branch
    };
    std::vector<Node> program_;
    int start_ = 0;

    friend class RuleCompiler;
};

} // namespace validate
