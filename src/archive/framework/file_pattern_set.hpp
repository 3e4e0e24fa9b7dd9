#pragma once
// The member selection of one extraction run given as several lines
// (TUnBase::SetFileSpecList): a member is selected when its stored name matches any line.
//
// Lines without wildcards are stored names; they are looked up in a hash set under the
// key MatchWildcards would compare them by (separators as "\", ASCII case folded, one final
// "." dropped), so selecting N names costs one lookup per member instead of N matches, and
// extracting N chosen rows is one pass over the directory. Like a single FileSpec without
// wildcards, such a line selects one member: once used (markUsed) it selects no later
// member of that name. Lines with wildcards go through MatchWildcards as FileSpec does.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace varno {

class FilePatternSet {
public:
    // Takes the lines for a run (empty lines are ignored); active() tells whether any remain.
    void assign(const std::vector<std::string>& lines);
    void clear();
    bool active() const { return m_active; }

    bool matches(std::string_view storedName) const;
    // The exact line naming storedName, if any, selects nothing more in this run.
    void markUsed(std::string_view storedName);
    // Nothing more can be selected: no wildcard line, and every exact line was used.
    bool exhausted() const { return m_patterns.empty() && m_names.empty(); }

private:
    static std::string key(std::string_view name);

    std::unordered_set<std::string> m_names;  // exact lines not used yet, by key
    std::vector<std::string> m_patterns;      // lines with wildcards
    bool m_active = false;
};

} // namespace varno
