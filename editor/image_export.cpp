#include "editor/image_export.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QBuffer>
#include <QFile>
#include <QSvgGenerator>
#include <algorithm>
#include <string>

#include "desktop/qt_dc.h"
#include "editor/net_paint.h"
#include "editor/net_view.h"
#include "model/elements.h"
#include "model/net_doc.h"
#include "model/net_texts.h"
#include "platform/file_io.h"

namespace {

// Vector formats are laid out at the screen's usual resolution, so that one net unit
// is one pixel of a 96 dpi screen.
constexpr int kVectorDpi = 96;
// Half the side of a node's circle or square, and the arrowhead's reach beyond a tip.
constexpr int kNodeHalf = 15;
constexpr int kArrowReach = 16;

const struct {
    ImageFormat format;
    const char* suffix;
    const char* filter;
} kFormats[] = {
    {ImageFormat::Svg, "svg", "SVG Images (*.svg)"},
    {ImageFormat::Png, "png", "PNG Images (*.png)"},
    {ImageFormat::Pdf, "pdf", "PDF Documents (*.pdf)"},
};

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString TextOf(int32_t marking)
{
    return QString::fromStdString(std::to_string(marking));
}

}  // namespace

std::optional<ImageFormat> ImageFormatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto& f : kFormats)
        if (suffix == QLatin1String(f.suffix))
            return f.format;
    return std::nullopt;
}

QString ImageFilters()
{
    QStringList filters;
    for (const auto& f : kFormats)
        filters << QString::fromLatin1(f.filter);
    return filters.join(QStringLiteral(";;"));
}

std::optional<ImageFormat> ImageFormatOfFilter(const QString& filter)
{
    for (const auto& f : kFormats)
        if (filter == QLatin1String(f.filter))
            return f.format;
    return std::nullopt;
}

QRect NetBounds(const COrvellaDoc& doc)
{
    const QFontMetrics fm(COrvellaView::NetFont(kVectorDpi));
    QRect box;
    auto add = [&box](const QRect& r) { box = box.isNull() ? r : box.united(r); };
    for (const auto& e : doc.Elements()) {
        if (const CNetConnection* c = AsConnection(e.get())) {
            if (!c->m_pFrom)
                continue;
            auto addPoint = [&](int x, int y) {
                add(QRect(x - kArrowReach, y - kArrowReach, 2 * kArrowReach + 1, 2 * kArrowReach + 1));
            };
            addPoint(c->m_pFrom->m_x, c->m_pFrom->m_y);
            for (const CPoint& p : c->m_points)
                addPoint(p.x, p.y);
            if (c->m_pTo)
                addPoint(c->m_pTo->m_x, c->m_pTo->m_y);
            continue;
        }
        const CNetNode* node = AsNode(e.get());
        if (!node)
            continue;
        const int x = node->m_x, y = node->m_y;
        add(QRect(x - kNodeHalf, y - kNodeHalf, 2 * kNodeHalf + 1, 2 * kNodeHalf + 1));
        const CNetTransition* t = AsTransition(node);
        const QString label = QString::fromStdString(t ? TransitionLabel(t->m_nNumber, t->m_bMoment)
                                                       : PositionLabel(node->m_nNumber));
        add(QRect(x - 25, y - 31, fm.horizontalAdvance(label) + 1, fm.height()));
        if (!node->m_strName.empty()) {
            const QString name = QString::fromStdString(node->m_strName);
            add(QRect(x + CNetNode::NameOffset(std::size_t(label.size())), y - 31, fm.horizontalAdvance(name) + 1,
                      fm.height()));
        }
        if (const CNetPosition* p = AsPosition(node))
            add(QRect(x - 7, y - 7, fm.horizontalAdvance(TextOf(p->m_nMarking)) + 1, fm.height()));
    }
    return box;
}

bool ExportImage(const QString& path, ImageFormat format, const QRect& box, const PaintFunction& paint,
                 QString* error)
{
    if (box.isEmpty()) {
        SetError(error, QStringLiteral("There is nothing to export."));
        return false;
    }
    if (format == ImageFormat::Png && qint64{box.width()} * box.height() > kMaxImagePixels) {
        SetError(error, QStringLiteral("The picture is too large for a PNG image (%1 x %2 pixels).")
                            .arg(box.width())
                            .arg(box.height()));
        return false;
    }
    QImage image;
    if (format == ImageFormat::Png) {
        image = QImage(box.size(), QImage::Format_RGB32);
        if (image.isNull()) {
            SetError(error, QStringLiteral("Not enough memory for the picture."));
            return false;
        }
        image.fill(Qt::white);
        image.setDotsPerMeterX(qRound(kVectorDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kVectorDpi / 0.0254));
    }

    // Made in memory, then written as every file is (links followed, devices written
    // into, an old file replaced only by a complete new one).
    QBuffer file;
    if (!file.open(QIODevice::WriteOnly)) {
        SetError(error, file.errorString());
        return false;
    }
    auto draw = [&](QPainter& painter) {
        painter.translate(-box.left(), -box.top());
        paint(painter);
    };
    bool painted = true;
    switch (format) {
    case ImageFormat::Png: {
        {
            QPainter painter(&image);
            draw(painter);
        }
        painted = image.save(&file, "PNG");
        break;
    }
    case ImageFormat::Svg: {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setResolution(kVectorDpi);
        svg.setSize(box.size());
        svg.setViewBox(QRect(QPoint(0, 0), box.size()));
        svg.setTitle(QFileInfo(path).completeBaseName());
        QPainter painter;
        painted = painter.begin(&svg);
        if (painted) {
            draw(painter);
            painted = painter.end();
        }
        break;
    }
    case ImageFormat::Pdf: {
        QPdfWriter pdf(&file);
        pdf.setResolution(kVectorDpi);
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        pdf.setPageSize(QPageSize(QSizeF(box.width() * 72.0 / kVectorDpi, box.height() * 72.0 / kVectorDpi),
                                  QPageSize::Point, QString(), QPageSize::ExactMatch));
        QPainter painter;
        painted = painter.begin(&pdf);
        if (painted) {
            draw(painter);
            painted = painter.end();
        }
        break;
    }
    }
    file.close();
    if (!painted) {
        SetError(error, QStringLiteral("The picture could not be written."));
        return false;
    }
    const QByteArray& bytes = file.data();
    const orvella::IoResult written = orvella::WriteFileAtomically(
        QFile::encodeName(path).toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!written) {
        SetError(error, QString::fromStdString(written.error));
        return false;
    }
    return true;
}

bool ExportNetImage(const COrvellaDoc& doc, const QString& path, ImageFormat format, const NetImageOptions& options,
                    QString* error)
{
    const QRect bounds = NetBounds(doc);
    if (bounds.isNull()) {
        SetError(error, QStringLiteral("The net is empty: there is nothing to export."));
        return false;
    }
    const QRect box = bounds.adjusted(-options.nMargin, -options.nMargin, options.nMargin, options.nMargin);
    return ExportImage(path, format, box, [&](QPainter& painter) {
        painter.setFont(COrvellaView::NetFont(kVectorDpi));
        const CRect visible{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
        CQtDC dc(painter);
        if (options.bGrid) {
            NetPaintState state;
            state.nGrid = options.nGrid;
            PaintNet(dc, visible, doc, state);
        } else {
            dc.FillSolidRect(visible, kWhite);
            for (const auto& e : doc.Elements())
                e->Draw(dc, false);
        }
    }, error);
}
