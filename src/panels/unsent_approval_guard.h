// Asks before the window closes while an approval exists that was neither
// handed to the browser nor saved: closing would throw it away unseen by the
// website. The question is a window-modal box that does not wait (the event
// loop keeps running); "Close without returning" closes the window after
// all, "Keep the window open" leaves everything as it was.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace qiv::panels {

class UnsentApprovalGuard final : public QObject {
    Q_OBJECT
public:
    inline static const QString kQuestion = QStringLiteral(
        "An approval was created but neither returned to the website nor saved. If the window closes now, "
        "the approval is lost and the order waits for it.");
    inline static const QString kCloseAnyway = QStringLiteral("Close without returning");
    inline static const QString kKeepOpen = QStringLiteral("Keep the window open");

    // Watches the close requests of `window` while `unsent` says an
    // approval is waiting.
    UnsentApprovalGuard(QWidget* window, std::function<bool()> unsent, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ask();

    QPointer<QWidget> window_;
    std::function<bool()> unsent_;
    QPointer<QMessageBox> question_;
    bool closing_ = false;
};

}  // namespace qiv::panels
