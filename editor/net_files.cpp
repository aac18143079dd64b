#include "editor/net_files.h"

#include <QFile>
#include <QFileInfo>
#include <new>

#include "model/pnml.h"
#include "platform/file_io.h"

namespace {

std::string LocalPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

QString NetFileFilters()
{
    return QStringLiteral("Orvella Files (*.net);;PNML Files (*.pnml)");
}

bool IsPnmlPath(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("pnml"), Qt::CaseInsensitive) == 0;
}

NetFileOpenResult OpenNetFile(COrvellaDoc& doc, const QString& path)
{
    NetFileOpenResult result;
    try {
        if (!IsPnmlPath(path)) {
            const COrvellaDoc::OpenResult r = doc.OnOpenDocument(LocalPath(path));
            result.status = r.status;
            result.reason = QString::fromStdString(r.reason);
            return result;
        }
        std::vector<uint8_t> bytes;
        if (orvella::IoResult r = orvella::ReadWholeFile(LocalPath(path), bytes); !r) {
            result.status = COrvellaDoc::OpenStatus::ReadError;
            result.reason = QString::fromStdString(r.error);
            return result;
        }
        PnmlImportResult imported =
            ImportPnml(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (imported.error) {
            result.status = COrvellaDoc::OpenStatus::FormatError;
            result.reason = QStringLiteral("line %1, column %2: %3")
                                .arg(imported.error->line)
                                .arg(imported.error->column)
                                .arg(QString::fromStdString(imported.error->reason));
            return result;
        }
        doc.Load(imported.net);
        for (const std::string& line : imported.dropped)
            result.dropped << QString::fromStdString(line);
    } catch (const std::bad_alloc&) {
        result = {COrvellaDoc::OpenStatus::OutOfMemory, QStringLiteral("not enough memory"), {}};
    } catch (const std::exception& e) {
        result = {COrvellaDoc::OpenStatus::FormatError, QString::fromStdString(e.what()), {}};
    }
    return result;
}

bool SaveNetFile(COrvellaDoc& doc, const QString& path, QString* error)
{
    if (!IsPnmlPath(path)) {
        std::string why;
        const bool ok = doc.OnSaveDocument(LocalPath(path), &why);
        if (!ok && error)
            *error = QString::fromStdString(why);
        return ok;
    }
    const orvella::IoResult r = orvella::WriteFileAtomically(LocalPath(path), ExportPnml(doc.Snapshot()));
    if (!r) {
        if (error)
            *error = QString::fromStdString(r.error);
        return false;
    }
    doc.SetModifiedFlag(false);
    return true;
}

QString DroppedMessage(const QString& path, const QStringList& dropped)
{
    QString text = QStringLiteral("%1: these parts could not be taken into the net and were left out:\n")
                       .arg(QFileInfo(path).fileName());
    const int shown = std::min<int>(int(dropped.size()), kMaxDroppedLines);
    for (int i = 0; i < shown; ++i)
        text += QStringLiteral("\n") + dropped[i];
    if (dropped.size() > shown)
        text += QStringLiteral("\n... and %1 more.").arg(dropped.size() - shown);
    return text;
}
