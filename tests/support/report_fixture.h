// The network the template and page tests expand against, and what differs on Windows.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "report/page_template.h"
#include "stats/tallies.h"
#include "tests/support/test_support.h"

constexpr float kGiB = 1073741824.0f;

// Windows reads the template in text mode and writes the page with CR LF line ends.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Three machines: alpha (1.5 GiB, music), Beta (0.5 GiB, picture, alternate host), gamma (none).
class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetTallies();
        MachineRecord& sAlpha = aMachines.emplace_back(MakeMachine("alpha", 1.5f * kGiB, 120));
        sAlpha.fCatSize[0] = 1.0f * kGiB;
        sAlpha.nCatFiles[0] = 100;
        std::memcpy(sAlpha.szAltHost, "not-used", 9); // bUseAltHost is 0
        MachineRecord& sBeta = aMachines.emplace_back(MakeMachine("Beta", 0.5f * kGiB, 10));
        sBeta.fCatSize[1] = 0.5f * kGiB;
        sBeta.nCatFiles[1] = 10;
        std::memcpy(sBeta.szAltHost, "beta.alt", 9);
        sBeta.bUseAltHost = 1;
        aMachines.emplace_back(MakeMachine("gamma"));
        CheckAll();
    }
    void TearDown() override {
        ResetTallies();
        nMachines = 0;
    }
    void CheckAll() {
        CaptureOutput([&](TextOutput& sOut) {
            for (const MachineRecord& s : aMachines) {
                CheckMachine(&s, sOut);
            }
        });
        nMachines = static_cast<std::int32_t>(aMachines.size());
    }
    static std::string Expand(const std::string& strTemplate) {
        return CaptureOutput([&](TextOutput& sOut) {
            TemplateExpansion sState = {};
            ExpandTemplate(sState, strTemplate.data(), strTemplate.size(), sOut);
            FinishTemplate(sState, sOut);
        });
    }
    std::deque<MachineRecord> aMachines;
};
