// The indeterminate progress bar shown while an identity action runs: a thin
// track with a segment that glides across it, repainted at the display's
// pace (the style's own busy bar advances only 20 steps a second). It stays a
// QProgressBar with range 0..0, so assistive technology announces it as busy.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

namespace qiv::widgets {

class BusyIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer frames_;
    QElapsedTimer clock_;
};

}  // namespace qiv::widgets
