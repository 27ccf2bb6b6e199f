// The trend as SVG: every coordinate an integer, every label from the history's own text or from
// integers, so that both platforms write the same bytes.
#include "report/trend_svg.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "output/run_time.h"

// The drawing's units: the viewBox, and the plot inside it. The scales' tops are named above the
// plot and the dates below it, so that a template may set larger labels for a narrow screen.
static constexpr int kWidth = 640;
static constexpr int kHeight = 220;
static constexpr int kPlotLeft = 40;
static constexpr int kPlotRight = 600;
static constexpr int kPlotTop = 32;
static constexpr int kPlotBottom = 180;
static constexpr int kPlotWidth = kPlotRight - kPlotLeft;
static constexpr int kPlotHeight = kPlotBottom - kPlotTop;
static constexpr int kDotRadius = 3; // a run with no neighbour to join

// One point a column of the plot: more runs than columns would only draw over each other, and a
// page of years stays small.
static constexpr int kColumns = kPlotWidth + 1;

struct TrendPoint {
    int nX;
    int nGigabytesY; // -1 where the run's total was no number
    int nMachinesY;
};
static TrendPoint asPoint[kColumns];

static void PutText(TextOutput& sOut, const char* szText) {
    PutBytes(sOut, szText, std::strlen(szText));
}

static void PutWhole(TextOutput& sOut, std::int64_t n) {
    char acText[24];
    PutBytes(sOut, acText,
             static_cast<std::size_t>(std::to_chars(acText, acText + 24, n).ptr - acText));
}

// "2026-12-25", or with bTime "2026-12-25 11:58".
static void PutDate(TextOutput& sOut, std::int64_t nTime, bool bTime) {
    char acIso[kIsoTimeLength];
    FormatIsoTime(nTime, acIso);
    acIso[10] = ' ';
    PutBytes(sOut, acIso, bTime ? 16 : 10);
}

static void PutGigabytesField(TextOutput& sOut, const History& sHistory, const HistoryRow& sRow) {
    PutBytes(sOut, RowText(sHistory, sRow) + sRow.nGigabytesOffset, sRow.nGigabytesLength);
}

// The top of a scale: the least of 1, 2, 3, 4, 5, 6 or 8 times a power of ten that is at least
// nMax, so that the lines fill most of the plot.
static std::uint64_t NiceCeiling(std::uint64_t nMax) {
    for (std::uint64_t nPower = 1;; nPower *= 10) {
        for (std::uint64_t nStep : {1u, 2u, 3u, 4u, 5u, 6u, 8u}) {
            if (nStep * nPower >= nMax || nPower > UINT64_MAX / 100) {
                return nStep * nPower;
            }
        }
    }
}

// Hundredths of a gigabyte, as the scale counts them; what no 64-bit count holds is its top.
static constexpr double kScaleHundredthsMax = 1e18;
static std::uint64_t GigabytesScale(const History& sHistory) {
    double dMax = 0.0;
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        double d = sHistory.asRow[i].dGigabytes;
        if (d > dMax) { // NaN never is
            dMax = d;
        }
    }
    double dHundredths = std::ceil(dMax * 100.0);
    return NiceCeiling(dHundredths >= kScaleHundredthsMax
                           ? static_cast<std::uint64_t>(kScaleHundredthsMax)
                           : static_cast<std::uint64_t>(dHundredths));
}

static std::uint64_t MachinesScale(const History& sHistory) {
    std::uint64_t nMax = 0;
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        std::uint64_t n = static_cast<std::uint64_t>(sHistory.asRow[i].nMachines);
        nMax = n > nMax ? n : nMax;
    }
    return NiceCeiling(nMax);
}

// A value's height in the plot: 0 at the bottom, the scale's top at the top, clipped to both.
static int PlotY(double dValue, double dScale) {
    double dFraction = dValue / dScale;
    dFraction = !(dFraction > 0.0) ? 0.0 : dFraction > 1.0 ? 1.0 : dFraction;
    // Rounded half up by hand, as lround would: libm is then never loaded for a run.
    double dHeight = dFraction * kPlotHeight;
    int nHeight = static_cast<int>(dHeight);
    return kPlotBottom - (dHeight - nHeight >= 0.5 ? nHeight + 1 : nHeight);
}

// The rows as at most one point a column, the last run of each; returns how many.
static int PlacePoints(const History& sHistory, std::uint64_t nGigabytesScale,
                       std::uint64_t nMachinesScale) {
    int nPoints = 0;
    std::int64_t nFirst = sHistory.asRow[0].nTime;
    std::int64_t nSpan = sHistory.asRow[sHistory.nRows - 1].nTime - nFirst;
    for (std::size_t i = 0; i < sHistory.nRows; ++i) {
        const HistoryRow& sRow = sHistory.asRow[i];
        int nX = nSpan == 0
                     ? kPlotLeft + kPlotWidth / 2
                     : kPlotLeft + static_cast<int>((sRow.nTime - nFirst) * kPlotWidth / nSpan);
        TrendPoint sPoint = {
            nX,
            std::isnan(sRow.dGigabytes)
                ? -1
                : PlotY(sRow.dGigabytes * 100.0, static_cast<double>(nGigabytesScale)),
            PlotY(sRow.nMachines, static_cast<double>(nMachinesScale))};
        if (nPoints > 0 && asPoint[nPoints - 1].nX == nX) {
            asPoint[nPoints - 1] = sPoint;
        } else {
            asPoint[nPoints++] = sPoint;
        }
    }
    return nPoints;
}

// A series as a path, broken where the total was no number, and a dot for each point that has
// no neighbour to join (a history of one run is one dot).
static void PutSeries(TextOutput& sOut, int nPoints, bool bMachines, const char* szClass,
                      const char* szDash) {
    auto Y = [&](int i) { return bMachines ? asPoint[i].nMachinesY : asPoint[i].nGigabytesY; };
    auto Joined = [&](int i) { return i >= 0 && i < nPoints && Y(i) >= 0; };
    PutText(sOut, "<path class=\"");
    PutText(sOut, szClass);
    // As wide on a phone as on a desktop, whatever the drawing's scale.
    PutText(sOut, "\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
                  "vector-effect=\"non-scaling-stroke\"");
    PutText(sOut, szDash);
    PutText(sOut, " d=\"");
    for (int i = 0; i < nPoints; ++i) {
        // A point level with both its neighbours adds nothing to the line.
        bool bLevel = Joined(i - 1) && Joined(i + 1) && Y(i - 1) == Y(i) && Y(i + 1) == Y(i);
        if (!Joined(i) || bLevel) {
            continue;
        }
        PutText(sOut, Joined(i - 1) ? "L" : "M");
        PutWhole(sOut, asPoint[i].nX);
        PutText(sOut, " ");
        PutWhole(sOut, Y(i));
    }
    PutText(sOut, "\"/>");
    EndLine(sOut);
    for (int i = 0; i < nPoints; ++i) {
        if (Joined(i) && !Joined(i - 1) && !Joined(i + 1)) {
            PutText(sOut, "<circle class=\"");
            PutText(sOut, szClass);
            PutText(sOut, "\" fill=\"currentColor\" cx=\"");
            PutWhole(sOut, asPoint[i].nX);
            PutText(sOut, "\" cy=\"");
            PutWhole(sOut, Y(i));
            PutText(sOut, "\" r=\"");
            PutWhole(sOut, kDotRadius);
            PutText(sOut, "\"/>");
            EndLine(sOut);
        }
    }
}

// A label of the drawing at (nX, nY); szAnchor "start", "middle" or "end".
static void BeginLabel(TextOutput& sOut, int nX, int nY, const char* szAnchor) {
    PutText(sOut, "<text class=\"trend-label\" fill=\"currentColor\" x=\"");
    PutWhole(sOut, nX);
    PutText(sOut, "\" y=\"");
    PutWhole(sOut, nY);
    PutText(sOut, "\" text-anchor=\"");
    PutText(sOut, szAnchor);
    PutText(sOut, "\">");
}

static void EndLabel(TextOutput& sOut) {
    PutText(sOut, "</text>");
    EndLine(sOut);
}

// Hundredths of a gigabyte as the scale's label: "2000 GB", "0.50 GB".
static void PutHundredths(TextOutput& sOut, std::uint64_t nHundredths) {
    PutWhole(sOut, static_cast<std::int64_t>(nHundredths / 100));
    if (nHundredths % 100 != 0) {
        char acDecimals[3] = {'.', static_cast<char>('0' + nHundredths % 100 / 10),
                              static_cast<char>('0' + nHundredths % 10)};
        PutBytes(sOut, acDecimals, 3);
    }
    PutText(sOut, " GB");
}

static void PutAxes(TextOutput& sOut, const History& sHistory, std::uint64_t nGigabytesScale,
                    std::uint64_t nMachinesScale, bool bTimes) {
    PutText(sOut, "<path class=\"trend-axis\" fill=\"none\" stroke=\"currentColor\" d=\"M");
    PutWhole(sOut, kPlotLeft);
    PutText(sOut, " ");
    PutWhole(sOut, kPlotTop);
    PutText(sOut, "V");
    PutWhole(sOut, kPlotBottom);
    PutText(sOut, "H");
    PutWhole(sOut, kPlotRight);
    PutText(sOut, "V");
    PutWhole(sOut, kPlotTop);
    PutText(sOut, "\"/>");
    EndLine(sOut);
    static constexpr int kGap = 6;     // between an axis and its labels
    static constexpr int kTitleY = 22; // the scales' tops, above the plot
    BeginLabel(sOut, kPlotLeft, kTitleY, "start");
    PutHundredths(sOut, nGigabytesScale);
    EndLabel(sOut);
    BeginLabel(sOut, kPlotLeft - kGap, kPlotBottom, "end");
    PutText(sOut, "0");
    EndLabel(sOut);
    BeginLabel(sOut, kPlotRight, kTitleY, "end");
    PutWhole(sOut, static_cast<std::int64_t>(nMachinesScale));
    PutText(sOut, nMachinesScale == 1 ? " machine" : " machines");
    EndLabel(sOut);
    BeginLabel(sOut, kPlotRight + kGap, kPlotBottom, "start");
    PutText(sOut, "0");
    EndLabel(sOut);
    static constexpr int kDateY = kPlotBottom + 24;
    const HistoryRow& sFirst = sHistory.asRow[0];
    const HistoryRow& sLatest = sHistory.asRow[sHistory.nRows - 1];
    bool bOne = sFirst.nTime == sLatest.nTime;
    BeginLabel(sOut, bOne ? kPlotLeft + kPlotWidth / 2 : kPlotLeft, kDateY,
               bOne ? "middle" : "start");
    PutDate(sOut, sFirst.nTime, bTimes);
    EndLabel(sOut);
    if (!bOne) {
        BeginLabel(sOut, kPlotRight, kDateY, "end");
        PutDate(sOut, sLatest.nTime, bTimes);
        EndLabel(sOut);
    }
}

// Said in the caption and the description: the lines differ in their dashes, not only in colour.
static constexpr char kKey[] = " The solid line is gigabytes shared, on the left scale; the dashed "
                               "line is machines, on the right scale.";

// "34 machines shared 1234.56 GB on 2026-12-25 11:58 UTC"
static void PutFigures(TextOutput& sOut, const History& sHistory, const HistoryRow& sRow) {
    PutBytes(sOut, RowText(sHistory, sRow) + kIsoTimeLength + 1, sRow.nMachinesLength);
    PutText(sOut, sRow.nMachines == 1 ? " machine shared " : " machines shared ");
    PutGigabytesField(sOut, sHistory, sRow);
    PutText(sOut, " GB on ");
    PutDate(sOut, sRow.nTime, true);
    PutText(sOut, " UTC");
}

// The figures in words, for <desc> and the caption alike.
static void PutSummary(TextOutput& sOut, const History& sHistory) {
    const HistoryRow& sFirst = sHistory.asRow[0];
    const HistoryRow& sLatest = sHistory.asRow[sHistory.nRows - 1];
    if (sHistory.nRows == 1) {
        PutText(sOut, "One run so far: ");
        PutFigures(sOut, sHistory, sLatest);
        PutText(sOut, ".");
        PutLiteral(sOut, kKey);
        return;
    }
    PutText(sOut, "First, ");
    PutFigures(sOut, sHistory, sFirst);
    PutText(sOut, "; latest, ");
    PutFigures(sOut, sHistory, sLatest);
    PutText(sOut, ". ");
    PutWhole(sOut, static_cast<std::int64_t>(sHistory.nRows));
    PutText(sOut, " runs recorded.");
    PutLiteral(sOut, kKey);
}

void WriteTrendSvg(const History& sHistory, TextOutput& sOut) {
    PutText(sOut, "<figure class=\"trend\">");
    EndLine(sOut);
    PutText(sOut, "<svg class=\"trend-chart\" role=\"img\" viewBox=\"0 0 ");
    PutWhole(sOut, kWidth);
    PutText(sOut, " ");
    PutWhole(sOut, kHeight);
    PutText(sOut, "\" width=\"100%\" font-size=\"13\" xmlns=\"http://www.w3.org/2000/svg\">");
    EndLine(sOut);
    if (sHistory.nRows == 0) {
        PutText(sOut, "<title>Gigabytes shared and machines: no runs recorded</title>");
        EndLine(sOut);
        PutText(sOut, "</svg>");
        EndLine(sOut);
        PutText(sOut, "</figure>");
        EndLine(sOut);
        return;
    }
    const HistoryRow& sFirst = sHistory.asRow[0];
    const HistoryRow& sLatest = sHistory.asRow[sHistory.nRows - 1];
    // Times where the runs span less than two days: dates alone would say nothing.
    bool bTimes = sLatest.nTime - sFirst.nTime < 2 * 86400;
    PutText(sOut, "<title>Gigabytes shared and machines, ");
    PutDate(sOut, sFirst.nTime, bTimes);
    if (sLatest.nTime != sFirst.nTime) {
        PutText(sOut, " to ");
        PutDate(sOut, sLatest.nTime, bTimes);
    }
    PutText(sOut, " (UTC)</title>");
    EndLine(sOut);
    PutText(sOut, "<desc>");
    PutSummary(sOut, sHistory);
    PutText(sOut, "</desc>");
    EndLine(sOut);
    std::uint64_t nGigabytesScale = GigabytesScale(sHistory);
    std::uint64_t nMachinesScale = MachinesScale(sHistory);
    PutAxes(sOut, sHistory, nGigabytesScale, nMachinesScale, bTimes);
    int nPoints = PlacePoints(sHistory, nGigabytesScale, nMachinesScale);
    PutSeries(sOut, nPoints, false, "trend-gigabytes", "");
    PutSeries(sOut, nPoints, true, "trend-machines", " stroke-dasharray=\"6 4\"");
    PutText(sOut, "</svg>");
    EndLine(sOut);
    PutText(sOut, "<figcaption class=\"trend-figures\">");
    PutSummary(sOut, sHistory);
    PutText(sOut, "</figcaption>");
    EndLine(sOut);
    PutText(sOut, "</figure>");
    EndLine(sOut);
}
