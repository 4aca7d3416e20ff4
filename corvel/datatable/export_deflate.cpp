#include "corvel/datatable/export_deflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <vector>

namespace corvel::exportdetail {

namespace {
// Level 1: measured on worksheet text, level 3 takes three times as long for no smaller file.
constexpr unsigned DeflateLevel = 1;
// A 4 KiB window instead of 32 KiB: worksheet text repeats itself within a few rows, and there
// the smaller window was measured some 8 % faster for a file 4 % smaller (2 KiB: no faster,
// 1 KiB: larger).
constexpr unsigned HistoryBits = 12;
constexpr std::size_t OutputSize = 1 << 16;
// avail_in is 32 bits wide.
constexpr std::size_t LargestPiece = std::size_t(1) << 30;
} // namespace

struct RawDeflate::State
{
    isal_zstream stream;
    std::vector<std::uint8_t> levelBuffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
    std::vector<std::uint8_t> output = std::vector<std::uint8_t>(OutputSize);
};

RawDeflate::RawDeflate(Sink sink, void *context)
    : m_state(std::make_unique<State>()), m_sink(sink), m_context(context)
{
    isal_zstream &stream = m_state->stream;
    isal_deflate_init(&stream);
    stream.level = DeflateLevel;
    stream.level_buf = m_state->levelBuffer.data();
    stream.level_buf_size = std::uint32_t(m_state->levelBuffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.flush = NO_FLUSH;
    stream.hist_bits = HistoryBits;
}

RawDeflate::~RawDeflate() = default;

bool RawDeflate::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const std::size_t piece = std::min(size, LargestPiece);
        if (!run(data, piece, false))
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

bool RawDeflate::finish()
{
    return run(nullptr, 0, true);
}

bool RawDeflate::run(const char *data, std::size_t size, bool last)
{
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    if (size > 0)
        m_crc = crc32_gzip_refl(m_crc, bytes, size);
    m_inputSize += size;

    isal_zstream &stream = m_state->stream;
    stream.next_in = const_cast<std::uint8_t *>(bytes);
    stream.avail_in = std::uint32_t(size);
    stream.end_of_stream = last ? 1 : 0;
    std::vector<std::uint8_t> &output = m_state->output;
    // Output may stay pending while the output buffer is full; the stream has ended once its
    // state says so.
    for (;;) {
        stream.next_out = output.data();
        stream.avail_out = std::uint32_t(output.size());
        if (isal_deflate(&stream) != COMP_OK)
            return false;
        const std::size_t produced = output.size() - stream.avail_out;
        if (produced > 0)
            m_sink(m_context, reinterpret_cast<const char *>(output.data()), produced);
        const bool outputFull = stream.avail_out == 0;
        if (stream.avail_in == 0 && !outputFull
            && (!last || stream.internal_state.state == ZSTATE_END))
            return true;
    }
}

} // namespace corvel::exportdetail
