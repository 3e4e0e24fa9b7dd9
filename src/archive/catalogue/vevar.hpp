#pragma once
// TVevAR: the catalogue reader. Activate opens ArchiveFile, walks its directory with the
// walker of its kind and reports every member that passes FileSpec through OnRead, with the
// current-entry fields filled; OnTotals follows the walk.
//
// Events of one run, in order: OnActivate; per member OnReadBegin, OnRead, OnReadEnd;
// OnTotals; OnDeactivate. OnError for every reported error; OnNextVolume when an ARJ
// volume is missing.
//
// The reader is given its walkers by its owner (the programs pass the registry's
// makeCatalogueWalker): a kind for which the source has none is refused with 25139, never
// listed as an empty archive.

#include <functional>
#include <memory>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/framework/component.hpp"

namespace varno {

// The walker for a kind, or nullptr when there is none.
using WalkerSource = std::function<std::unique_ptr<CatalogueWalker>(TArcType)>;

// Whether a member name passes FileSpec: MatchWildcards(pattern, name, names only), with the
// default pattern "*.*" answered without running the matcher for the common names (every file
// name that does not end in "."), where listing a large archive spends most of its time.
bool cataloguePatternMatches(const std::string& pattern, const std::string& name);

class TVevAR : public TZipCommon {
public:
    explicit TVevAR(WalkerSource walkers);
    ~TVevAR() override;

    // Folder entries of kinds that mark them bypass FileSpec when true.
    bool ShowBlankDirs() const { return m_showBlankDirs; }
    void SetShowBlankDirs(bool value) { m_showBlankDirs = value; }

    void Loaded() override;

    // Lists the archive. True when the walk ran to its end; false when ArchiveFile is
    // empty or the run failed (the error went to OnError). Never throws.
    bool Activate();

    // The number of members reported so far in this run (OnRead's Filenum).
    int MemberCount() const { return m_memberCounter; }

private:
    class Context;
    friend class Context;

    void resetWalkState();

    WalkerSource m_walkers;
    bool m_showBlankDirs = false;
    std::string m_volumeNumber = "0";  // ARJ: the number text of the volume asked for
};

} // namespace varno
