// What the one-key sequence records per step (result code, first line, duration), the step names
// scripts use, a stop request between steps, and the records reaching the package's manifest.
#include "core/onekey.h"
#include "object.h"
#include "support/collect_testutil.h"
#include "support/sandbox.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using kivo::onekey::StepResult;

namespace {

// Path of the hosts file relative to the sandbox machine's root, written through
// SandboxMachine::writeFile by the cases below.
const char* const kHosts = "Windows/System32/drivers/etc/hosts";

} // namespace

// stepIndex accepts a step's name or its decimal number. Matching is case-sensitive, "10" is past
// the last step and a comma list is not split. The loop shows stepName and stepIndex invert each
// other for every index from 0 to kStepCount-1.
TEST(OneKeyNames, NamesAndNumbersFindTheirStep)
{
    EXPECT_EQ(kivo::onekey::stepIndex("integrity"), 1);
    EXPECT_EQ(kivo::onekey::stepIndex("bigfiles"), 9);
    EXPECT_EQ(kivo::onekey::stepIndex("7"), 7);
    for (const char* bad : {"", "10", "-1", "Integrity", "hosts,browser", "x"})
        EXPECT_EQ(kivo::onekey::stepIndex(bad), -1) << bad;
    for (int step = 0; step < kivo::onekey::kStepCount; ++step)
        EXPECT_EQ(kivo::onekey::stepIndex(kivo::onekey::stepName(step)), step);
    EXPECT_STREQ(kivo::onekey::resultName(StepResult::NotRun), "not-run");
    // firstLineOf splits on CRLF and skips lines that are empty or only spaces. Here the first two
    // lines are blank, so "second" is returned.
    EXPECT_EQ(kivo::onekey::firstLineOf("\r\n  \r\nsecond\r\nthird"), "second");
    EXPECT_EQ(kivo::onekey::firstLineOf(""), "");
}

TEST(OneKeyRecords, TheHostsStepByWhatTheFileHolds)
{
    // One hosts-file scenario: the file's contents, or none, and the result and first line the
    // host step must record.
    struct Case
    {
        const char* name;
        const char* hosts; // nullptr: no hosts file
        StepResult result;
        const char* firstLine;
    };
    // The missing file gives Failed but the same first line as the redirecting case, so result and
    // first line are checked separately.
    const Case cases[] = {
        {"default", "127.0.0.1 localhost\n", StepResult::Ok, "Your hosts is OK"},
        {"redirecting", "127.0.0.1 localhost\n10.0.0.1 login.kivo.example\n", StepResult::Finding,
         "Your hosts is not default setting"},
        {"missing", nullptr, StepResult::Failed, "Your hosts is not default setting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivo::test::SandboxMachine machine;
        if (c.hosts)
            machine.writeFile(kHosts, c.hosts);
        Object w;
        // Only the host step is enabled, so every other slot must stay NotRun with an empty first
        // line.
        w.m_isRunStep[kivo::onekey::StepHost] = true;
        QSignalSpy begins(&w, &Object::sigBegin);
        QSignalSpy finishes(&w, &Object::sigFinish);
        w.complexDiagnoseProcess();
        EXPECT_EQ(begins.count(), 1);
        // sigBegin fires once for the run, while sigFinish fires once per step slot, whether or
        // not that step is enabled.
        EXPECT_EQ(finishes.count(), kivo::onekey::kStepCount);
        for (int step = 0; step < kivo::onekey::kStepCount; ++step) {
            const auto& r = w.m_stepRecords[static_cast<std::size_t>(step)];
            if (step == kivo::onekey::StepHost) {
                EXPECT_EQ(r.result, c.result);
                EXPECT_EQ(r.firstLine, c.firstLine);
                // The duration is only bounded below, since how long the step takes varies.
                EXPECT_GE(r.durationMs, 0);
            } else {
                EXPECT_EQ(r.result, StepResult::NotRun) << step;
                EXPECT_TRUE(r.firstLine.isEmpty());
            }
        }
    }
}

TEST(OneKeyRecords, AStopRequestEndsTheSequenceAfterTheCurrentStep)
{
    kivo::test::SandboxMachine machine;
    machine.writeFile(kHosts, "127.0.0.1 localhost\n");
    Object w;
    w.m_isRunStep[kivo::onekey::StepSystemInfo] = true;
    w.m_isRunStep[kivo::onekey::StepHost] = true;
    // Asked while step 0 runs: it ends, and nothing after it begins.
    QObject::connect(&w, &Object::sigBegin, [&](int) { w.m_isStopSequence = true; });
    QSignalSpy begins(&w, &Object::sigBegin);
    QSignalSpy finishes(&w, &Object::sigFinish);
    w.complexDiagnoseProcess();
    EXPECT_EQ(begins.count(), 1);
    EXPECT_EQ(finishes.count(), 1);
    EXPECT_EQ(w.m_stepRecords[0].result, StepResult::Ok);
    EXPECT_EQ(w.m_stepRecords[kivo::onekey::StepHost].result, StepResult::NotRun);
    // Stopping does not clear m_isRunStep for steps that were never reached.
    EXPECT_TRUE(w.m_isRunStep[kivo::onekey::StepHost]) << "the step that never began keeps its flag";
}

TEST(OneKeyRecords, ThePackageManifestCarriesTheRecords)
{
    kivo::test::SandboxMachine machine;
    machine.writeFile(kHosts, "127.0.0.1 localhost\n10.0.0.1 login.kivo.example\n");
    Object w;
    w.m_isShowPackage = false;
    w.m_isRunStep[kivo::onekey::StepHost] = true;
    w.complexDiagnoseProcess();
    const auto run = w._packageAll(QStringLiteral("report"));
    ASSERT_FALSE(run.packagePath.isEmpty());
    const auto zip = kivo::test::readZip(run.packagePath.toStdString());
    ASSERT_FALSE(zip.entries.empty());
    // The manifest is the zip's last entry, parsed as JSON.
    const auto doc = nlohmann::json::parse(zip.entries.back().data);
    EXPECT_EQ(doc["version"], KIVO_VERSION);
    // steps has one entry per slot. Slot 7 is the host step, named "hosts", and slot 0 was never
    // enabled, so its result reads "not-run".
    ASSERT_EQ(doc["steps"].size(), static_cast<std::size_t>(kivo::onekey::kStepCount));
    EXPECT_EQ(doc["steps"][7]["name"], "hosts");
    EXPECT_EQ(doc["steps"][7]["result"], "finding");
    EXPECT_EQ(doc["steps"][7]["firstLine"], "Your hosts is not default setting");
    EXPECT_EQ(doc["steps"][0]["result"], "not-run");
    // The machine section must hold exactly six fields.
    EXPECT_EQ(doc["machine"].size(), 6u);
}
