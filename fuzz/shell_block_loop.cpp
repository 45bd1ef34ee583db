// Drives the shells' audio road with arbitrary host behaviour: MIDI events at any offset and
// in any number, controller messages through the RPN filter, calls of any length, missing
// context, suspension and a busy engine. The engine must only ever see whole 256-frame
// blocks and events timed inside them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FakeEngine.h"
#include "CMPE.h"
#include "KBlockLoop.h"

namespace {

// Hands out the input byte by byte and gives zeros once it is used up, so a command cut short by
// the end still gets all its arguments.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
    bool More() const { return m_at < m_n; }
    uint8_t Byte() { return m_at < m_n ? m_d[m_at++] : 0; }
    // High byte first: 0x01, 0x02 gives 258. The first byte is read in its own statement because
    // the operands of | have no fixed order of evaluation.
    int Word()
    {
        int hi = Byte();
        return (hi << 8) | Byte();
    }

private:
    const uint8_t* m_d;
    size_t m_n;
    size_t m_at = 0;
};

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    const KShellKind kind = (in.Byte() & 1) ? kShellAudioUnit : kShellVst3;
    FakeEngine engine;
    KBlockLoop loop(kind);
    if (!loop.Init()) return 0;
    loop.SetEngine(&engine);
    CMPE filter(kind);
    KHostTiming timing = Vst3Timing(48000, true, 120, true, 0, true);
    std::vector<float> inL, inR, outL, outR;
    // Index of the first recorded MIDI event not yet checked, kept across commands so that each
    // event is checked once.
    size_t seen = 0;
    while (in.More()) {
        switch (in.Byte() % 6) {
        case 0: {   // a MIDI event at any offset
            // The cast makes half the range negative: 0xFFFF becomes -1, an event before the start
            // of the call.
            int offset = int(int16_t(in.Word()));
            int status = in.Byte();
            loop.AddMidiEvent(in.Byte(), in.Byte(), offset, status);
            break;
        }
        case 1: {   // a controller through the filter
            // Braced initialisers run left to right, so channel, controller and value come from
            // three successive bytes.
            uint8_t msg[3] = {uint8_t(0xB0 | (in.Byte() & 15)), uint8_t(in.Byte() & 0x7F), uint8_t(in.Byte() & 0x7F)};
            // Only a message the filter does not take goes on to the loop as an ordinary event.
            if (!filter.ProcessRPN(msg, msg[0] & 15, &engine)) loop.AddMidiEvent(msg[1], msg[2], in.Byte(), msg[0]);
            break;
        }
        case 2: {   // a host call
            // 0 to 4999 frames, so calls may be empty, shorter than a 256-frame block or span many
            // with a remainder.
            int frames = in.Word() % 5000;
            uint8_t flags = in.Byte();
            inL.assign(size_t(frames) + 1, 0.25f);
            inR.assign(size_t(frames) + 1, -0.25f);
            // 9.0 marks a sample as unwritten, and the one extra sample past the end serves as a
            // guard.
            outL.assign(size_t(frames) + 1, 9.0f);
            outR.assign(size_t(frames) + 1, 9.0f);
            float* ins[4] = {(flags & 1) ? inL.data() : nullptr, inR.data(), (flags & 2) ? inL.data() : nullptr,
                             inR.data()};
            KProcessCall call;
            call.inputs = (flags & 4) ? ins : nullptr;
            call.outputs[0] = outL.data();
            call.outputs[1] = (flags & 8) ? outR.data() : nullptr;
            call.frames = frames;
            call.timing = (flags & 16) ? nullptr : &timing;
            call.replace = !(flags & 32);
            call.suspended = (flags & 64) != 0;
            bool silent = false;
            loop.Process(call, &silent);
            // In these cases every sample must be overwritten, even when suspended or with the
            // engine busy. A VST3 call that adds to the output is exempt, since adding silence
            // rightly leaves 9.0.
            if (call.replace || kind == kShellAudioUnit)
                for (int i = 0; i < frames; ++i) Check(outL[size_t(i)] != 9.0f);
            Check(outL[size_t(frames)] == 9.0f);
            break;
        }
        // The engine stays busy across later commands until this one comes up again.
        case 3: engine.J().busy = !engine.J().busy; break;
        case 4: {   // odd host timing
            double values[] = {0.0, -1.0, 1e300, 1e-9, 44100.0, 120.0, 7.5};
            timing = Vst3Timing(values[in.Byte() % 7], in.Byte() & 1, values[in.Byte() % 7], true,
                                values[in.Byte() % 7], in.Byte() & 1);
            break;
        }
        default: timing.playing = !timing.playing; break;
        }
        for (; seen < engine.J().midi.size(); ++seen)
            Check(engine.J().midi[seen].time >= 0 && engine.J().midi[seen].time <= 255);
        Check(!engine.J().processing && engine.J().guiLock == 0);
        // Host values such as -1.0 must not arrive as negative numbers; a NaN fails here too, as
        // it compares false.
        Check(engine.J().sampleRate >= 0 && engine.J().tempo >= 0 && engine.J().stepLength >= 0.0f);
        // Drops the call record so it does not grow with the input. The MIDI record has to stay,
        // because seen indexes into it.
        engine.J().calls.clear();
    }
    return 0;
}
