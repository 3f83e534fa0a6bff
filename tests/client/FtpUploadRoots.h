// The roots that FTP destinations need, as the daemon creates them, for the
// tests of the node "ftpupload"; every upload thread has ended after each test.
#pragma once

#include <gtest/gtest.h>

#include "client/FtpUploaderObject.h"
#include "base/CritSection.h"
#include "core/Alias.h"
#include "core/Command.h"
#include "core/Reader.h"
#include "core/ReaderFile.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"

namespace korvex::testing {

class FtpUploadRoots : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFileInputs();
        Start();
    }
    void TearDown() override {
        Stop();
        SetFileLoader({});
    }
    void Start() {
        CreateGlobalAlias();
        CreateGlobalFtpUploadList();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalReaderList();
    }
    // In the order of the daemon's shutdown: destinations, then the roots.
    void Stop() {
        {
            TLockHold hold(GlobalCommandLock());
            GetFtpUploadList()->FreeChildren();
        }
        FreeGlobalFtpUploadList();
        FreeGlobalReaderList();
        EXPECT_TRUE(platform::WaitForTrackedThreads(5000));
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
    }
    TFtpUpload* Destination(const std::string& name) {
        return dynamic_cast<TFtpUpload*>(GetFtpUploadList()->FindObjectByName(name));
    }
};

}  // namespace korvex::testing
