// The .net file: a little-endian stream of two counts, position records, transition
// records, connection records opened by a direction byte, and a terminating 0.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "model/net_doc.h"
#include "platform/archive.h"
#include "platform/file_io.h"

namespace {

constexpr std::size_t kPositionRecord = 16;
constexpr std::size_t kTransitionRecord = 32;
constexpr std::size_t kConnectionRecord = 17;

[[noreturn]] void Fail(const std::string& what, std::size_t offset)
{
    throw CNetFormatError(what + " at byte " + std::to_string(offset));
}

// Reads a node number and checks that it names a node of its kind.
int32_t ReadNumber(CArchive& ar, const char* kind, int32_t count)
{
    const std::size_t at = ar.Offset();
    const int32_t n = ar.ReadInt32();
    if (n < 0 || n >= count)
        Fail(std::string(kind) + " number " + std::to_string(n) +
                 (count > 0 ? " out of range 0.." + std::to_string(count - 1) : " but the net has no " + std::string(kind) + "s"),
             at);
    return n;
}

NetData Parse(CArchive& ar)
{
    NetData net;
    std::size_t at = ar.Offset();
    net.nPositions = ar.ReadInt32();
    if (net.nPositions < 0)
        Fail("negative position count " + std::to_string(net.nPositions), at);
    at = ar.Offset();
    net.nTransitions = ar.ReadInt32();
    if (net.nTransitions < 0)
        Fail("negative transition count " + std::to_string(net.nTransitions), at);
    const uint64_t needed = uint64_t(net.nPositions) * kPositionRecord + uint64_t(net.nTransitions) * kTransitionRecord;
    if (needed > ar.Remaining())
        Fail(std::to_string(net.nPositions) + " positions and " + std::to_string(net.nTransitions) +
                 " transitions need " + std::to_string(needed) + " bytes but only " +
                 std::to_string(ar.Remaining()) + " follow",
             at + 4);

    std::vector<bool> seen(static_cast<std::size_t>(net.nPositions), false);
    net.positions.reserve(static_cast<std::size_t>(net.nPositions));
    for (int32_t i = 0; i < net.nPositions; ++i) {
        at = ar.Offset();
        NetData::Position p;
        p.number = ReadNumber(ar, "position", net.nPositions);
        if (seen[static_cast<std::size_t>(p.number)])
            Fail("position number " + std::to_string(p.number) + " repeated", at);
        seen[static_cast<std::size_t>(p.number)] = true;
        p.x = ar.ReadInt32();
        p.y = ar.ReadInt32();
        p.marking = ar.ReadInt32();
        net.positions.push_back(p);
    }
    seen.assign(static_cast<std::size_t>(net.nTransitions), false);
    net.transitions.reserve(static_cast<std::size_t>(net.nTransitions));
    for (int32_t i = 0; i < net.nTransitions; ++i) {
        at = ar.Offset();
        NetData::Transition t;
        t.number = ReadNumber(ar, "transition", net.nTransitions);
        if (seen[static_cast<std::size_t>(t.number)])
            Fail("transition number " + std::to_string(t.number) + " repeated", at);
        seen[static_cast<std::size_t>(t.number)] = true;
        t.x = ar.ReadInt32();
        t.y = ar.ReadInt32();
        t.moment = ar.ReadInt32();
        t.g = ar.ReadDouble();
        t.intensity = ar.ReadDouble();
        net.transitions.push_back(t);
    }
    for (;;) {
        at = ar.Offset();
        const uint8_t direction = ar.ReadByte();
        if (direction == 0)
            break;
        if (ar.Remaining() < kConnectionRecord - 1)
            Fail("connection record cut short", at);
        NetData::Connection c;
        c.fromPosition = direction == 1;  // any other nonzero byte: transition to position
        c.from = ReadNumber(ar, c.fromPosition ? "position" : "transition",
                            c.fromPosition ? net.nPositions : net.nTransitions);
        c.to = ReadNumber(ar, c.fromPosition ? "transition" : "position",
                          c.fromPosition ? net.nTransitions : net.nPositions);
        c.probability = ar.ReadInt32();
        const std::size_t countAt = ar.Offset();
        const int32_t k = ar.ReadInt32();
        if (k < 0)
            Fail("negative bend-point count " + std::to_string(k), countAt);
        if (uint64_t(k) * 8 > ar.Remaining())
            Fail(std::to_string(k) + " bend points need " + std::to_string(uint64_t(k) * 8) + " bytes but only " +
                     std::to_string(ar.Remaining()) + " follow",
                 countAt);
        c.points.reserve(static_cast<std::size_t>(k));
        for (int32_t i = 0; i < k; ++i) {
            CPoint p;
            p.x = ar.ReadInt32();
            p.y = ar.ReadInt32();
            c.points.push_back(p);
        }
        net.connections.push_back(std::move(c));
    }
    // Each connection went to the front of the list as it was read.
    std::reverse(net.connections.begin(), net.connections.end());
    return net;
}

void Write(CArchive& ar, const COrvellaDoc& doc)
{
    ar.WriteInt32(doc.PositionCount());
    ar.WriteInt32(doc.TransitionCount());
    for (const auto& e : doc.Elements()) {
        if (const CNetPosition* p = AsPosition(e.get())) {
            ar.WriteInt32(p->m_nNumber);
            ar.WriteInt32(p->m_x);
            ar.WriteInt32(p->m_y);
            ar.WriteInt32(p->m_nMarking);
        }
    }
    for (const auto& e : doc.Elements()) {
        if (const CNetTransition* t = AsTransition(e.get())) {
            ar.WriteInt32(t->m_nNumber);
            ar.WriteInt32(t->m_x);
            ar.WriteInt32(t->m_y);
            ar.WriteInt32(t->m_bMoment);
            ar.WriteDouble(t->m_dG);
            ar.WriteDouble(t->m_dIntensity);
        }
    }
    for (const auto& e : doc.Elements()) {
        if (const CNetConnection* c = AsConnection(e.get())) {
            ar.WriteByte(IsPosition(c->m_pFrom) ? 1 : 2);
            ar.WriteInt32(c->m_pFrom->m_nNumber);
            ar.WriteInt32(c->m_pTo->m_nNumber);
            ar.WriteInt32(c->m_nProbability);
            ar.WriteInt32(static_cast<int32_t>(c->m_points.size()));
            for (const CPoint& p : c->m_points) {
                ar.WriteInt32(p.x);
                ar.WriteInt32(p.y);
            }
        }
    }
    ar.WriteByte(0);
}

}  // namespace

NetData COrvellaDoc::ParseBytes(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return {};
    CArchive ar{std::span<const uint8_t>(bytes)};
    try {
        return Parse(ar);
    } catch (const CArchiveEndOfFile& e) {
        throw CNetFormatError("file ends early at byte " + std::to_string(e.Offset()));
    }
}

void COrvellaDoc::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        Write(ar, *this);
        return;
    }
    NetData net;
    try {
        net = Parse(ar);
    } catch (const CArchiveEndOfFile& e) {
        throw CNetFormatError("file ends early at byte " + std::to_string(e.Offset()));
    }
    Load(net);
}

std::vector<uint8_t> COrvellaDoc::SaveToBytes() const
{
    CArchive ar;
    Write(ar, *this);
    return ar.TakeBuffer();
}

COrvellaDoc::OpenResult COrvellaDoc::OnOpenDocument(const std::string& path)
{
    try {
        std::vector<uint8_t> bytes;
        if (orvella::IoResult r = orvella::ReadWholeFile(path, bytes); !r)
            return {r.code == ENOMEM ? OpenStatus::OutOfMemory : OpenStatus::ReadError,
                    r.error};
        NetData net = ParseBytes(bytes);
        bytes = {};
        Load(net);
    } catch (const CNetFormatError& e) {
        return {OpenStatus::FormatError, e.what()};
    } catch (const std::bad_alloc&) {
        return {OpenStatus::OutOfMemory, "not enough memory to open the file"};
    }
    SetPathName(path);
    SetModifiedFlag(false);
    return {};
}

bool COrvellaDoc::OnSaveDocument(const std::string& path, std::string* error)
{
    orvella::IoResult r;
    try {
        r = orvella::WriteFileAtomically(path, SaveToBytes());
    } catch (const std::bad_alloc&) {
        r = {false, "not enough memory to save the file", ENOMEM};
    }
    if (!r) {
        if (error)
            *error = r.error;
        return false;
    }
    SetPathName(path);
    SetModifiedFlag(false);
    return true;
}
