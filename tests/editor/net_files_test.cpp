// Nets by extension (.net and .pnml), the zoom steps, and the undo stack of each
// document.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUndoStack>
#include <random>

#include "editor/commands/add_position_command.h"
#include "editor/net_files.h"
#include "desktop/zoom.h"
#include "editor/open_net.h"
#include "model/net_doc.h"
#include "tests/support/random_net.h"

namespace {

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(NetFiles, BothFormatsReadBackWhatWasSaved)
{
    QTemporaryDir dir;
    std::mt19937 rng(3);
    RandomNetOptions options;
    options.omegaChance = 0.2;
    for (const char* name : {"a.net", "a.pnml", "B.PNML"}) {
        for (int round = 0; round < 10; ++round) {
            COrvellaDoc doc;
            doc.Load(RandomNet(rng, options));
            doc.SetModifiedFlag();
            const QString path = dir.filePath(name);
            QString error;
            ASSERT_TRUE(SaveNetFile(doc, path, &error)) << error.toStdString();
            EXPECT_FALSE(doc.IsModified());
            EXPECT_EQ(Read(path).startsWith("<?xml"), IsPnmlPath(path)) << name;
            COrvellaDoc back;
            const NetFileOpenResult r = OpenNetFile(back, path);
            ASSERT_TRUE(r) << r.reason.toStdString();
            EXPECT_TRUE(r.dropped.isEmpty());
            if (IsPnmlPath(path)) {
                // Our own PNML holds the net exactly, in list order.
                EXPECT_EQ(back.SaveToBytes(), doc.SaveToBytes()) << name << " round " << round;
            } else {
                COrvellaDoc direct;
                ASSERT_TRUE(direct.OnOpenDocument(QFile::encodeName(path).toStdString()));
                EXPECT_EQ(back.SaveToBytes(), direct.SaveToBytes());
            }
        }
    }
}

// A save says what the file written cannot hold: names only in a .net file (which keeps
// the rest), an omega marking only for the other tools that read a .pnml file; a named
// net keeps its names through PNML.
TEST(NetFiles, SavesListWhatTheFileCannotHold)
{
    QTemporaryDir dir;
    NetData net;
    net.nPositions = 2;
    net.positions = {{0, 40, 40, -1}, {1, 80, 40, 3}};
    net.positionNames = {{"", ""}, {"Buffer", "buf"}};
    COrvellaDoc doc;
    doc.Load(net);
    const struct {
        const char* name;
        QStringList leftOut;
    } cases[] = {
        {"named.net", {"names"}},
        {"named.pnml", {"place P0: marking ω is kept only in Orvella's own data; other tools read 0 tokens"}},
    };
    for (const auto& c : cases) {
        QStringList leftOut{"stale"};
        ASSERT_TRUE(SaveNetFile(doc, dir.filePath(c.name), nullptr, &leftOut)) << c.name;
        EXPECT_EQ(leftOut, c.leftOut) << c.name;
        EXPECT_TRUE(LeftOutOnSaveMessage(dir.filePath(c.name), leftOut).contains(c.leftOut.front()));
    }
    COrvellaDoc back;
    ASSERT_TRUE(OpenNetFile(back, dir.filePath("named.pnml")));
    EXPECT_EQ(back.Snapshot(), net);
    COrvellaDoc plain;
    ASSERT_TRUE(OpenNetFile(plain, dir.filePath("named.net")));
    EXPECT_EQ(plain.SaveToBytes(), doc.SaveToBytes());
    QStringList leftOut;
    ASSERT_TRUE(SaveNetFile(plain, dir.filePath("plain.net"), nullptr, &leftOut));
    EXPECT_TRUE(leftOut.isEmpty());
}

TEST(NetFiles, ImportsListWhatTheyDropAndBadFilesFailWhole)
{
    QTemporaryDir dir;
    const QString other = dir.filePath("other.pnml");
    Write(other, R"(<?xml version="1.0"?>
<pnml><net id="n" type="http://www.pnml.org/version-2009/grammar/ptnet">
  <place id="a"/><place id="b"/><transition id="t"/>
  <arc id="x" source="a" target="b"/>
  <arc id="y" source="a" target="t"/>
</net></pnml>)");
    COrvellaDoc doc;
    const NetFileOpenResult r = OpenNetFile(doc, other);
    ASSERT_TRUE(r) << r.reason.toStdString();
    EXPECT_EQ(r.dropped.size(), 1);
    EXPECT_EQ(doc.PositionCount(), 2);
    EXPECT_EQ(doc.Snapshot().connections.size(), 1u);
    const QString message = DroppedMessage(other, r.dropped);
    EXPECT_TRUE(message.startsWith("other.pnml: ")) << message.toStdString();
    EXPECT_TRUE(message.contains(r.dropped.front()));

    QStringList many;
    for (int i = 0; i < kMaxDroppedLines + 5; ++i)
        many << QStringLiteral("item %1").arg(i);
    const QString cut = DroppedMessage(other, many);
    EXPECT_TRUE(cut.contains("item 29"));
    EXPECT_FALSE(cut.contains("item 30"));
    EXPECT_TRUE(cut.contains("5 more"));

    const QString broken = dir.filePath("broken.pnml");
    Write(broken, "<pnml>\n<net id=\"n\">\n<place id=\"a\">\n</pnml>");
    COrvellaDoc untouched;
    const NetFileOpenResult bad = OpenNetFile(untouched, broken);
    EXPECT_EQ(bad.status, COrvellaDoc::OpenStatus::FormatError);
    EXPECT_TRUE(bad.reason.startsWith("line 4")) << bad.reason.toStdString();
    EXPECT_TRUE(untouched.Elements().empty());

    EXPECT_EQ(OpenNetFile(untouched, dir.filePath("missing.pnml")).status, COrvellaDoc::OpenStatus::ReadError);
}

TEST(NetFiles, FailedSavesSayWhy)
{
    QTemporaryDir dir;
    COrvellaDoc doc;
    std::mt19937 rng(1);
    doc.Load(RandomNet(rng));
    for (const char* name : {"x/a.pnml", "x/a.net"}) {
        QString error;
        EXPECT_FALSE(SaveNetFile(doc, dir.filePath(name), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(Zoom, StepsStayWithinBoundsAndFitTheNet)
{
    const struct {
        int from, in, out;
    } steps[] = {{100, 125, 75}, {25, 33, 25}, {400, 400, 300}, {90, 100, 75}, {10, 25, 25}, {900, 400, 400}};
    for (const auto& s : steps) {
        EXPECT_EQ(zoom::In(s.from), s.in) << s.from;
        EXPECT_EQ(zoom::Out(s.from), s.out) << s.from;
    }
    EXPECT_EQ(zoom::Fit(QRect(0, 0, 400, 200), QSize(800, 800)), 200);
    EXPECT_EQ(zoom::Fit(QRect(0, 0, 400, 800), QSize(800, 400)), 50);
    EXPECT_EQ(zoom::Fit(QRect(0, 0, 10, 10), QSize(800, 800)), zoom::kMax);
    EXPECT_EQ(zoom::Fit(QRect(0, 0, 100000, 10), QSize(800, 800)), zoom::kMin);
    EXPECT_EQ(zoom::Fit(QRect(), QSize(800, 800)), zoom::kActual);
}

TEST(OpenNet, OneHistoryPerNetForAsLongAsItLives)
{
    auto a = std::make_shared<COpenNet>();
    auto b = std::make_shared<COpenNet>();
    QUndoStack& sa = a->UndoStack();
    EXPECT_NE(&b->UndoStack(), &sa);
    sa.push(new CAddPositionCommand(a->Document(), 40, 40));
    EXPECT_TRUE(a->Document().IsModified());
    sa.undo();
    EXPECT_FALSE(a->Document().IsModified());
    sa.redo();
    a->MarkSaved();
    EXPECT_FALSE(a->Document().IsModified());
    sa.undo();
    EXPECT_TRUE(a->Document().IsModified());
    // The history, with its commands, goes with the holder; the document may stay.
    const std::shared_ptr<COrvellaDoc> doc = a->SharedDocument();
    a.reset();
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->PositionCount(), 0);
}

}  // namespace
