/*
 * Compiles a small regular-expression syntax into a graph of nodes and searches text with it,
 * without backtracking. The compiler is a recursive descent, from alternation to sequence to
 * repeated to atom and back to alternation inside parentheses, and syntax it doesn't accept makes
 * compile() return nullopt. Nodes live in one vector and name each other by index, so links
 * survive its growth. matches() then follows all paths through the graph side by side, one
 * character at a time, charging a budget the caller passes in.
 */
#include "core/validate/RulePattern.h"

#include <algorithm>

namespace validate {

// Thompson's construction: each piece of the pattern becomes a fragment of nodes whose open ends
// (`outs`) are patched to whatever follows.
class RuleCompiler {
public:
    explicit RuleCompiler(const QString& pattern)
        : p_(pattern) {}

    std::optional<RulePattern> compile() {
        Fragment whole;
        // alternation() also stops at a ')' that no group opened, so "a)" ends at index 1 of 2 and
        // is refused here.
        if (!alternation(whole) || at_ != p_.size()) {
            return std::nullopt;
        }
        const int accept = add(node(RulePattern::Node::accept));
        patch(whole, accept);
        out_.start_ = whole.start;
        return std::move(out_);
    }

private:
    struct Fragment {
        int start = -1;
        std::vector<std::pair<int, bool>> outs; // node, whether its `alternative` is the open end
    };

    static RulePattern::Node node(RulePattern::Node::Kind kind) {
        RulePattern::Node made{};
        made.kind = kind;
        return made;
    }

    int add(RulePattern::Node node) {
        out_.program_.push_back(std::move(node));
        return static_cast<int>(out_.program_.size()) - 1;
    }

    void patch(const Fragment& f, int target) {
        for (const auto& [node, alternative] : f.outs) {
            (alternative ? out_.program_[node].alternative : out_.program_[node].next) = target;
        }
    }

    bool more() const { return at_ < p_.size(); }
    QChar peek() const { return p_[at_]; }

    // Branches are joined left to right, one split per '|'. For "a|b|c" the nodes are a 0, b 1, a
    // split 2 to 0 and 1, c 3, and a split 4 to 2 and 3; the open ends of all three characters are
    // gathered, so a single patch() leads them to what follows.
    bool alternation(Fragment& result) {
        Fragment left;
        if (!sequence(left)) {
            return false;
        }
        while (more() && peek() == QLatin1Char('|')) {
            ++at_;
            Fragment right;
            if (!sequence(right)) {
                return false;
            }
            const int split = add(node(RulePattern::Node::split));
            out_.program_[split].next = left.start;
            out_.program_[split].alternative = right.start;
            Fragment joined;
            joined.start = split;
            joined.outs = left.outs;
            joined.outs.insert(joined.outs.end(), right.outs.begin(), right.outs.end());
            left = std::move(joined);
        }
        result = std::move(left);
        return true;
    }

    // Reads pieces until '|', ')' or the end, and leaves that character for the caller. Only the
    // last piece's ends stay open, since each earlier piece is patched to the start of the next.
    bool sequence(Fragment& result) {
        Fragment whole;
        bool empty = true;
        while (more() && peek() != QLatin1Char('|') && peek() != QLatin1Char(')')) {
            Fragment piece;
            if (!repeated(piece)) {
                return false;
            }
            if (empty) {
                whole = std::move(piece);
                empty = false;
            } else {
                patch(whole, piece.start);
                whole.outs = std::move(piece.outs);
            }
        }
        if (empty) {
            // An empty branch: a jump that goes straight on.
            const int jump = add(node(RulePattern::Node::jump));
            whole.start = jump;
            whole.outs = {{jump, false}};
        }
        result = std::move(whole);
        return true;
    }

    bool repeated(Fragment& result) {
        Fragment atom;
        if (!this->atom(atom)) {
            return false;
        }
        while (more() &&
               (peek() == QLatin1Char('*') || peek() == QLatin1Char('+') || peek() == QLatin1Char('?'))) {
            const QChar op = peek();
            ++at_;
            if (more() && peek() == QLatin1Char('?')) {
                ++at_; // a lazy quantifier matches the same names
            }
            const int split = add(node(RulePattern::Node::split));
            out_.program_[split].next = atom.start;
            Fragment made;
            // '*' and '+' both lead the atom back to the split and differ only in the start: from
            // the split the atom can be skipped, from the atom it must match once. '?' has no way
            // back, so the atom's own ends stay open beside the split's.
            if (op == QLatin1Char('*')) {
                patch(atom, split);
                made.start = split;
                made.outs = {{split, true}};
            } else if (op == QLatin1Char('+')) {
                patch(atom, split);
                made.start = atom.start;
                made.outs = {{split, true}};
            } else {
                made.start = split;
                made.outs = atom.outs;
                made.outs.emplace_back(split, true);
            }
            atom = std::move(made);
        }
        result = std::move(atom);
        return true;
    }

    static std::optional<char16_t> escaped(QChar c) {
        // Only escapes of punctuation and the three classes codesign never writes are refused.
        if (c.isLetterOrNumber()) {
            switch (c.unicode()) {
            case u'n':
                return u'\n';
            case u't':
                return u'\t';
            default:
                return std::nullopt;
            }
        }
        return c.unicode();
    }

    // Reads one unit that a quantifier can apply to. It takes a character without asking more(),
    // so the caller must have checked that one is left, as sequence() does. A group adds no node
    // of its own and passes on the fragment of its contents.
    bool atom(Fragment& result) {
        const QChar c = peek();
        ++at_;
        RulePattern::Node node = this->node(RulePattern::Node::character);
        switch (c.unicode()) {
        case u'(': {
            if (more() && peek() == QLatin1Char('?')) {
                // Only the non-capturing group "(?:" is of the syntax.
                if (at_ + 1 >= p_.size() || p_[at_ + 1] != QLatin1Char(':')) {
                    return false;
                }
                at_ += 2;
            }
            if (!alternation(result) || !more() || peek() != QLatin1Char(')')) {
                return false;
            }
            ++at_;
            return true;
        }
        case u')':
        case u'*':
        case u'+':
        case u'?':
        // Counted repetition isn't part of the syntax, so a literal brace has to be written "\{".
        case u'{':
            return false;
        case u'.':
            node.kind = RulePattern::Node::any;
            break;
        case u'^':
            node.kind = RulePattern::Node::lineStart;
            break;
        case u'$':
            node.kind = RulePattern::Node::lineEnd;
            break;
        case u'\\': {
            if (!more()) {
                return false;
            }
            const auto literal = escaped(peek());
            ++at_;
            if (!literal) {
                return false;
            }
            node.c = *literal;
            break;
        }
        case u'[':
            if (!set(node)) {
                return false;
            }
            break;
        default:
            node.c = c.unicode();
            break;
        }
        const int index = add(std::move(node));
        result.start = index;
        result.outs = {{index, false}};
        return true;
    }

    // Reads the rest of a bracket set, with at_ just past the '['. Ranges are inclusive pairs, and
    // a single character is paired with itself: "[a-c_]" gives (a, c) and (_, _).
    bool set(RulePattern::Node& node) {
        node.kind = RulePattern::Node::set;
        if (more() && peek() == QLatin1Char('^')) {
            node.negated = true;
            ++at_;
        }
        bool first = true;
        // A ']' in first place, also after '^', is a member and not the end, so "[]a]" holds ']'
        // and 'a', and "[]" is refused as unclosed.
        while (more() && (first || peek() != QLatin1Char(']'))) {
            first = false;
            char16_t low = peek().unicode();
            ++at_;
            if (low == u'\\') {
                if (!more()) {
                    return false;
                }
                const auto literal = escaped(peek());
                ++at_;
                if (!literal) {
                    return false;
                }
                low = *literal;
            }
            char16_t high = low;
            // A '-' just before the closing ']' stands for itself: "[a-]" holds 'a' and '-'.
            if (at_ + 1 < p_.size() && peek() == QLatin1Char('-') && p_[at_ + 1] != QLatin1Char(']')) {
                high = p_[at_ + 1].unicode();
                at_ += 2;
                if (high < low) {
                    return false;
                }
            }
            node.ranges.emplace_back(low, high);
        }
        if (!more()) {
            return false;
        }
        ++at_; // ']'
        return true;
    }

    // A reference, so the pattern string has to outlive the compiler.
    const QString& p_;
    qsizetype at_ = 0;
    RulePattern out_;
};

std::optional<RulePattern> RulePattern::compile(const QString& pattern) {
    // The cap also bounds the recursion, which goes deeper with each nested '('.
    if (pattern.size() > kMaxPatternLength) {
        return std::nullopt;
    }
    return RuleCompiler(pattern).compile();
}

// Looks for a match anywhere in `text`. Each node visited costs one unit of `budget`, which is
// checked once per position and can end below zero. Running out returns false just as a failed
// search does, so after false with nothing left the text may not have been searched to its end.
bool RulePattern::matches(const QString& text, std::int64_t& budget) const {
    // Pike's simulation: the set of nodes the match may stand on, advanced one character at a time,
    // each node at most once per position. A new thread starts at every position (an unanchored
    // search), so the cost is the text's length times the program's size, whatever the pattern.
    const auto size = static_cast<int>(program_.size());
    std::vector<int> current;
    std::vector<int> next;
    std::vector<qsizetype> seenAt(static_cast<std::size_t>(size), -1);
    current.reserve(static_cast<std::size_t>(size));
    next.reserve(static_cast<std::size_t>(size));

    // Follows the empty moves from `node` at position `at`, adding the nodes that consume a character.
    bool accepted = false;
    std::vector<int> stack;
    const auto follow = [&](int node, qsizetype at, std::vector<int>& into) {
        stack.push_back(node);
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            // The stamp also ends loops that consume nothing, as in "(a*)*", where the splits lead
            // back to each other.
            if (n < 0 || seenAt[static_cast<std::size_t>(n)] == at) {
                continue;
            }
            seenAt[static_cast<std::size_t>(n)] = at;
            --budget;
            const Node& op = program_[static_cast<std::size_t>(n)];
            switch (op.kind) {
            case Node::split:
                stack.push_back(op.alternative);
                stack.push_back(op.next);
                break;
            case Node::jump:
                stack.push_back(op.next);
                break;
            case Node::lineStart:
                // Both anchors refer to the whole text: a newline inside it starts or ends no line
                // here.
                if (at == 0) {
                    stack.push_back(op.next);
                }
                break;
            case Node::lineEnd:
                if (at == text.size()) {
                    stack.push_back(op.next);
                }
                break;
            case Node::accept:
                accepted = true;
                break;
            default:
                into.push_back(n);
                break;
            }
        }
    };

    // The end position gets a turn of its own, so that an empty text, or a pattern such as "$",
    // can still match.
    for (qsizetype at = 0; at <= text.size(); ++at) {
        if (budget <= 0) {
            return false;
        }
        follow(start_, at, current);
        if (accepted) {
            return true;
        }
        if (at == text.size()) {
            break;
        }
        const char16_t c = text[at].unicode();
        next.clear();
        for (const int n : current) {
            const Node& op = program_[static_cast<std::size_t>(n)];
            bool step = false;
            switch (op.kind) {
            case Node::character:
                step = op.c == c;
                break;
            case Node::any:
                step = c != u'\n';
                break;
            case Node::set: {
                const bool in = std::any_of(op.ranges.begin(), op.ranges.end(),
                                            [c](const auto& r) { return c >= r.first && c <= r.second; });
                // A negated set also takes a newline unless it lists it, unlike '.'.
                step = in != op.negated;
                break;
            }
            default:
                break;
            }
            if (step) {
                // With "b$" on "ab", 'a' moves nothing, then 'b' leads to the anchor at position
                // 2, the text's end, and from there to accept.
                follow(op.next, at + 1, next);
                if (accepted) {
                    return true;
                }
            }
        }
        std::swap(current, next);
    }
    return false;
}

} // namespace validate
