#include "archive/framework/file_pattern_set.hpp"

#include "archive/framework/helpers.hpp"

namespace varno {

void FilePatternSet::assign(const std::vector<std::string>& lines) {
    clear();
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        m_active = true;
        if (HasWildcards(line))
            m_patterns.push_back(SlashToBackslash(line));
        else
            m_names.insert(key(line));
    }
}

void FilePatternSet::clear() {
    m_names.clear();
    m_patterns.clear();
    m_active = false;
}

std::string FilePatternSet::key(std::string_view name) {
    std::string k = SlashToBackslash(name);
    if (!k.empty() && k.back() == '.') k.pop_back();
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
}

bool FilePatternSet::matches(std::string_view storedName) const {
    if (!m_names.empty()) {
        // Two texts without wildcards match exactly when their keys are equal, except an
        // empty one, which matches nothing.
        const std::string k = key(storedName);
        if (!k.empty() && m_names.count(k) != 0) return true;
        // The matcher is symmetric: a stored name may itself hold "*" or "?" and then
        // match lines it does not equal. Rare enough to pay a scan for.
        if (HasWildcards(storedName))
            for (const std::string& name : m_names)
                if (MatchWildcards(storedName, name, false)) return true;
    }
    for (const std::string& pattern : m_patterns)
        if (MatchWildcards(storedName, pattern, false)) return true;
    return false;
}

void FilePatternSet::markUsed(std::string_view storedName) {
    if (m_names.empty()) return;
    if (m_names.erase(key(storedName)) != 0 || !HasWildcards(storedName)) return;
    // A stored name with wildcards used up the first exact line it matched.
    for (auto it = m_names.begin(); it != m_names.end(); ++it)
        if (MatchWildcards(storedName, *it, false)) {
            m_names.erase(it);
            return;
        }
}

} // namespace varno
