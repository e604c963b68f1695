#pragma once

#include "summary_fixtures.h"
#include "support/small_file_system.h"

#include <memory>

// The summary folder test on a base folder that is a small file system of its own, which the
// test can fill. Skipped, with the reason, where it cannot be mounted.
class FullDiskTest : public SummaryFolderTest {
protected:
    static constexpr qint64 Mebibyte = SmallFileSystem::Mebibyte;

    explicit FullDiskTest(qint64 diskBytes = 4 * Mebibyte) : FDiskBytes(diskBytes) {}

    void SetUp() override {
        SummaryFolderTest::SetUp();
        disk = std::make_unique<SmallFileSystem>(home.path(), FDiskBytes);
        if (!disk->mounted())
            GTEST_SKIP() << "No small file system for the full-disk case: " << disk->why().toStdString();
    }
    void TearDown() override {
        disk.reset();
        SummaryFolderTest::TearDown();
    }

    std::unique_ptr<SmallFileSystem> disk;

private:
    const qint64 FDiskBytes;
};
