// Fuzz target: a database image of any length, checked as the walk checks it, then the page.
#include "output/gigabytes.h"
#include "output/gigabytes_reference.h"
#include "report/page_template.h"
#include "service/service_data.h"
#include "tests/fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    static CapturedOutput sCapture;
    std::vector<MachineRecord> aRecords = RecordsFrom(pData, nSize);
    CheckAllAndVerify(aRecords, sCapture);
    VerifyListLines(sCapture);

    // A page of every directive: the totals as the tallies hold them.
    static const char kTemplate[] = "%T|%F|%G";
    TextOutput& sOut = StartCapture(sCapture);
    TemplateExpansion sState = {};
    ExpandTemplate(sState, kTemplate, sizeof kTemplate - 1, sOut);
    FinishTemplate(sState, sOut);
    char acSize[kGigabytesTextMax];
    std::string strExpected = std::to_string(nMachines) + "|" + std::to_string(sAll.nFiles) + "|" +
                              std::string(acSize, FormatGigabytesSlow(acSize, sAll.fSize));
    FUZZ_CHECK(EndCapture(sCapture) == strExpected);
    ResetTallies();
    return 0;
}
