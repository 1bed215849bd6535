#include "widgets/clipboard_marks.h"

#include <QMimeData>

namespace qiv::widgets {
namespace {

#ifdef Q_OS_WIN
// Qt puts MIME data of a type it has no converter for on the clipboard as
// its bytes, under the registered clipboard format named like the type.
ClipboardMark windowsFormat(const char* name, QByteArray data) {
    return {QLatin1String(name), std::move(data)};
}
#endif

}  // namespace

const std::vector<ClipboardMark>& clipboardMarks() {
#ifdef Q_OS_WIN
    // A DWORD 0 in the machine's (little-endian) byte order. The first format
    // counts by its presence; it carries the same four bytes.
    static const QByteArray dwordZero(4, '\0');
    static const std::vector<ClipboardMark> marks{
        windowsFormat("ExcludeClipboardContentFromMonitorProcessing", dwordZero),
        windowsFormat("CanIncludeInClipboardHistory", dwordZero),
        windowsFormat("CanUploadToCloudClipboard", dwordZero),
    };
#else
    static const std::vector<ClipboardMark> marks{
        {QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret")},
    };
#endif
    return marks;
}

std::unique_ptr<QMimeData> markedText(const QString& text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    for (const ClipboardMark& mark : clipboardMarks()) data->setData(mark.mimeType, mark.data);
    return data;
}

}  // namespace qiv::widgets
