// Frame gaps of the home screen while identity work runs: an identity is
// created through the screen, then unlocked through it a number of times
// (lock, type the passphrase, press "Unlock existing identity", wait until
// ready). During each unlock it records
//   - the gaps between the paints of the busy indicator (the frames the user
//     sees move), and
//   - the gaps between the ticks of a 10 ms timer on the user-interface thread
//     (how long the event loop was ever kept from running).
// Goal: no gap over 50 ms, since scrypt runs on the session's worker thread.
// Prints one line per unlock and a summary; run by bench/vellum_startup.sh.
//
//   unlock_frame_gap [UNLOCKS]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/production_app.h"
#include "app/production_review_home.h"
#include "host/qt_public_files_platform.h"
#include "identity/desktop_key_store.h"
#include "support/memory_protection.h"
#include "transfer/desktop_public_files.h"
#include "widgets/theme.h"

namespace {

constexpr int kTimeoutMs = 60000;
constexpr double kGoalMs = 50.0;
const qiv::BuildSettings kSettings{"seller", "https://qiv.example",
                                   "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                                   "1.0.0+1"};
const QString kPassphrase = QStringLiteral("a long private passphrase");

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "unlock_frame_gap: %s\n", what);
    std::exit(1);
}

// A gap as printed, with one decimal: the goal is judged on the figures
// shown, so that a verdict never contradicts them.
double printedMs(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return std::strtod(text, nullptr);
}

// Timestamps of one kind of event on one object, in ms of a shared clock.
class Stamps final : public QObject {
public:
    Stamps(QElapsedTimer& clock, QEvent::Type type) : clock_(clock), type_(type) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (recording && event->type() == type_) times.push_back(clock_.nsecsElapsed() / 1e6);
        return false;
    }
    double maxGap(double from, double to) const {
        double last = from;
        double gap = 0;
        for (const double t : times) {
            gap = std::max(gap, t - last);
            last = t;
        }
        return std::max(gap, to - last);
    }
    bool recording = false;
    std::vector<double> times;

private:
    QElapsedTimer& clock_;
    const QEvent::Type type_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int unlocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    int toolkitArgc = 1;
    QApplication application(toolkitArgc, argv);
    qiv::app::prepareToolkit();
    qiv::widgets::applyTheme(application, qiv::widgets::ColorScheme::light);

    QTemporaryDir folder;
    qiv::DesktopKeyStore store(std::make_shared<qiv::test::MemoryProtection>(), folder.path().toStdString());
    qiv::ProductionIdentitySession session(store, kSettings);
    qiv::host::QtPublicFilesPlatform platform;
    qiv::DesktopPublicFiles files(kSettings, platform);
    QWidget window;
    window.setWindowTitle(QStringLiteral("QIV Signer SELLER"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* home = new qiv::app::ProductionReviewHome(session, files, kSettings.marketKey, &window);
    layout->addWidget(home);
    window.resize(1280, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) fail("window not exposed");

    const auto find = [&](const char* name) {
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(name));
        if (widget == nullptr) fail(name);
        return widget;
    };
    const auto idle = [&] {
        if (!QTest::qWaitFor([&] { return !home->busy(); }, kTimeoutMs)) fail("timed out");
    };
    const auto type = [&](const char* name) {
        auto* edit = static_cast<QLineEdit*>(find(name));
        edit->clear();
        QTest::keyClicks(edit, kPassphrase);
    };
    idle();
    type("production-password");
    type("production-repeat");
    QTest::mouseClick(find("production-create"), Qt::LeftButton);
    idle();

    QElapsedTimer clock;
    clock.start();
    Stamps paints(clock, QEvent::Paint);
    Stamps ticks(clock, QEvent::Timer);
    find("production-progress")->installEventFilter(&paints);
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10);
    beat.installEventFilter(&ticks);
    beat.start();

    std::vector<double> paintGaps;
    std::vector<double> tickGaps;
    std::vector<double> durations;
    for (int i = 0; i < unlocks; ++i) {
        QTest::mouseClick(find("production-lock"), Qt::LeftButton);
        type("production-password");
        QTest::qWait(30);
        paints.times.clear();
        ticks.times.clear();
        paints.recording = ticks.recording = true;
        const double from = clock.nsecsElapsed() / 1e6;
        QTest::mouseClick(find("production-unlock"), Qt::LeftButton);
        idle();
        const double to = clock.nsecsElapsed() / 1e6;
        paints.recording = ticks.recording = false;
        if (!session.unlocked()) fail("unlock did not succeed");
        paintGaps.push_back(paints.maxGap(from, to));
        tickGaps.push_back(ticks.maxGap(from, to));
        durations.push_back(to - from);
        std::printf(
            "unlock %d: %.0f ms, %zu indicator frames, largest frame gap %.1f ms, largest event-loop gap "
            "%.1f ms\n",
            i + 1, to - from, paints.times.size(), paintGaps.back(), tickGaps.back());
    }
    const double worstPaint = *std::max_element(paintGaps.begin(), paintGaps.end());
    const double worstTick = *std::max_element(tickGaps.begin(), tickGaps.end());
    std::printf("unlock_ms_median=%.0f\n", median(durations));
    std::printf("frame_gap_ms_median=%.1f frame_gap_ms_max=%.1f\n", median(paintGaps), worstPaint);
    std::printf("loop_gap_ms_median=%.1f loop_gap_ms_max=%.1f\n", median(tickGaps), worstTick);
    const bool met = printedMs(worstPaint) <= kGoalMs && printedMs(worstTick) <= kGoalMs;
    std::printf("goal (no gap over %.0f ms): %s\n", kGoalMs, met ? "met" : "MISSED");
    return met ? 0 : 2;
}
