#include "widgets/busy_indicator.h"

#include <QPainter>
#include <QtMath>

namespace qiv::widgets {
namespace {

constexpr int kFrameMs = 16;       // about one frame of a 60 Hz display
constexpr double kCycleMs = 1400;  // one pass of the segment
constexpr double kSegment = 0.28;  // segment length, as a share of the track

}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 0);
    setTextVisible(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    frames_.setTimerType(Qt::PreciseTimer);
    frames_.setInterval(kFrameMs);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize BusyIndicator::sizeHint() const {
    // A quarter of a line: thin, and growing with the font and the scale.
    return {100, qMax(3, fontMetrics().height() / 4)};
}

QSize BusyIndicator::minimumSizeHint() const { return {20, sizeHint().height()}; }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const qreal radius = track.height() / 2;
    painter.setBrush(palette().color(QPalette::AlternateBase));
    painter.drawRoundedRect(track, radius, radius);

    // Eased so that the segment slows down at both ends of the track.
    const double phase = std::fmod(clock_.elapsed() / kCycleMs, 1.0);
    const double eased = (1 - std::cos(phase * M_PI)) / 2;
    const double width = track.width() * kSegment;
    const double left = -width + eased * (track.width() + width);
    painter.setClipRect(track);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.drawRoundedRect(QRectF(left, 0, width, track.height()), radius, radius);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    clock_.start();
    frames_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    frames_.stop();
    QProgressBar::hideEvent(event);
}

}  // namespace qiv::widgets
