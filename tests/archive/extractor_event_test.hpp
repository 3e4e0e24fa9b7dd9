#pragma once
// The fixture of the extractor tests that run one extractor class with every event
// recorded: a scratch folder, and extract(), which runs a fresh extractor of the class on an
// archive into a folder of the scratch folder and keeps its event log and run error.

#include <gtest/gtest.h>

#include <string>

#include "common/scoped_temp_dir.hpp"
#include "platform/files.hpp"
#include "unzip_test_support.hpp"

namespace varno::unzip_test {

template <class Extractor>
class ExtractorEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    // Extracts the file at host path archive into the folder out of dir.
    void extract(const std::string& archive, const std::string& out = "out") {
        log = EventLog{};
        Extractor extractor;
        log.attach(extractor, dir.component(out));
        extractor.SetArchiveFile(platform::fromHostPath(archive));
        extractor.SetExtractDir(dir.component(out));
        extractor.Extract();
        runError = extractor.lastRunError();
    }

    test::ScopedTempDir dir;
    CurrentFolderGuard folderGuard;
    EventLog log;
    int runError = 0;
};

} // namespace varno::unzip_test
