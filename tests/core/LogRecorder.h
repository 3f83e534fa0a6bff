// A writer that keeps every line it gets, for tests that read logs written
// from other threads, and the fixture of the input tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Alias.h"
#include "core/Command.h"
#include "core/Reader.h"
#include "core/Variables.h"
#include "core/Writer.h"
#include "platform/ThreadTracker.h"
#include "support/TestUtil.h"

namespace korvex::testing {

struct TRecordedLines {
    std::mutex Mutex;
    std::vector<std::pair<std::string, int>> Lines;

    std::vector<std::pair<std::string, int>> Copy() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Lines;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& line : Copy()) texts.push_back(line.first);
        return texts;
    }
    bool Has(const std::string& text) {
        for (const auto& line : Copy())
            if (line.first == text) return true;
        return false;
    }
};

class TLogRecorder : public TWriter {
public:
    explicit TLogRecorder(std::shared_ptr<TRecordedLines> sink) : FSink(std::move(sink)) { Name = "recorder"; }
    void WriteRaw(const std::string& line, int messageType) override {
        std::lock_guard<std::mutex> lock(FSink->Mutex);
        FSink->Lines.emplace_back(line, messageType);
    }
    std::string Info() override { return "Recorder"; }

private:
    std::shared_ptr<TRecordedLines> FSink;
};

// Adds a recorder to the list and answers what it records.
inline std::shared_ptr<TRecordedLines> Record(TWriterList& list) {
    auto sink = std::make_shared<TRecordedLines>();
    list.Add(new TLogRecorder(sink));
    return sink;
}

using testsupport::WaitUntil;

// The global lists an input needs ("alias", "var", "log", "input"), created
// for each test and freed after every input thread has ended.
class InputRootsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TerminateRequested() = false;
        CreateGlobalAlias();
        CreateGlobalVariableList();
        CreateGlobalWriterList();
        CreateGlobalReaderList();
        Inputs = GetReaderList();
    }
    void TearDown() override {
        FreeGlobalReaderList();
        // Input threads free their inputs; none may outlive the test.
        EXPECT_TRUE(platform::WaitForTrackedThreads(3000));
        AfterInputsFreed();
        FreeGlobalWriterList();
        FreeGlobalVariableList();
        FreeGlobalAlias();
        SetFileLoader({});
        TerminateRequested() = false;
    }
    // What a fixture must clean up once the input list is gone.
    virtual void AfterInputsFreed() {}

    TReaderList* Inputs = nullptr;
};

}  // namespace korvex::testing
