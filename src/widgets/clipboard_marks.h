// Every copy of the signer's texts (a backup, an approval, a key) is marked
// as a secret, so that what the system keeps of the clipboard beyond the
// moment keeps none of it:
//   - Windows: the registered clipboard formats
//     "ExcludeClipboardContentFromMonitorProcessing" (clipboard monitors and
//     history skip the content), "CanIncludeInClipboardHistory" as the DWORD 0
//     (not in the clipboard history, Win+V) and "CanUploadToCloudClipboard" as
//     the DWORD 0 (not sent to the user's other devices);
//   - Linux and the other X11 / Wayland desktops: "x-kde-passwordManagerHint"
//     with the bytes "secret", which the desktops' clipboard managers read as
//     "do not keep".
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class QMimeData;

namespace qiv::widgets {

// One mark: the MIME type Qt hands to the platform and the bytes it carries.
// On Windows the type is the name of the registered clipboard format.
struct ClipboardMark {
    QString mimeType;
    QByteArray data;
};

// The marks of this platform, in the order above.
const std::vector<ClipboardMark>& clipboardMarks();

// New MIME data with `text` as plain text and every mark.
std::unique_ptr<QMimeData> markedText(const QString& text);

}  // namespace qiv::widgets
