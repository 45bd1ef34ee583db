// Compile-time checks that our declarations of the VST 3 data structures have the layout
// of the travesty C headers (the binary interface hosts use).
#include "Vst3Interfaces.h"

#include <cstddef>

namespace Steinberg {
namespace {

// The # operator puts the type name into the message, so a mismatch in BusInfo reads "BusInfo
// size". Equal sizes do not show that two fields of the same width have changed places; a struct
// whose field order matters needs SAME_AT lines as well.
#define SAME_SIZE(ours, theirs) static_assert(sizeof(ours) == sizeof(theirs), #ours " size")
// The field is named twice because the two headers spell it differently, as in channelCount and
// channel_count. Only the position is compared, not the type of the field.
#define SAME_AT(ours, a, theirs, b) static_assert(offsetof(ours, a) == offsetof(theirs, b), #ours "." #a)

// Only the width counts here, not whether TChar is signed: strings cross the interface as arrays
// of 16-bit units.
SAME_SIZE(TChar, int16_t);
SAME_SIZE(TUID, v3_tuid);

// The texts are arrays inside the struct, so an array of another length moves the fields behind
// it. The offset of flags, which follows the texts, therefore also checks their lengths.
SAME_SIZE(PFactoryInfo, v3_factory_info);
SAME_AT(PFactoryInfo, url, v3_factory_info, url);
SAME_AT(PFactoryInfo, email, v3_factory_info, email);
SAME_AT(PFactoryInfo, flags, v3_factory_info, flags);

SAME_SIZE(PClassInfo, v3_class_info);
SAME_AT(PClassInfo, cardinality, v3_class_info, cardinality);
SAME_AT(PClassInfo, category, v3_class_info, category);
SAME_AT(PClassInfo, name, v3_class_info, name);

// vendor, version and sdkVersion are arrays of one length: two of them swapped would leave the
// size as it is, and only the offsets would show it.
SAME_SIZE(PClassInfo2, v3_class_info_2);
SAME_AT(PClassInfo2, classFlags, v3_class_info_2, class_flags);
SAME_AT(PClassInfo2, subCategories, v3_class_info_2, sub_categories);
SAME_AT(PClassInfo2, vendor, v3_class_info_2, vendor);
SAME_AT(PClassInfo2, version, v3_class_info_2, version);
SAME_AT(PClassInfo2, sdkVersion, v3_class_info_2, sdk_version);

// In this variant name, vendor, version and sdkVersion hold 16-bit units while subCategories stays
// in 8-bit characters. Widening that one too would shift vendor and the fields after it.
SAME_SIZE(PClassInfoW, v3_class_info_3);
SAME_AT(PClassInfoW, name, v3_class_info_3, name);
SAME_AT(PClassInfoW, classFlags, v3_class_info_3, class_flags);
SAME_AT(PClassInfoW, subCategories, v3_class_info_3, sub_categories);
SAME_AT(PClassInfoW, vendor, v3_class_info_3, vendor);
SAME_AT(PClassInfoW, version, v3_class_info_3, version);
SAME_AT(PClassInfoW, sdkVersion, v3_class_info_3, sdk_version);

SAME_SIZE(ViewRect, v3_view_rect);

using namespace Vst;

// The name lies between the channel count and the bus type, so busType and flags agree only if
// both sides give the name the same length.
SAME_SIZE(BusInfo, v3_bus_info);
SAME_AT(BusInfo, channelCount, v3_bus_info, channel_count);
SAME_AT(BusInfo, name, v3_bus_info, bus_name);
SAME_AT(BusInfo, busType, v3_bus_info, bus_type);
SAME_AT(BusInfo, flags, v3_bus_info, flags);
SAME_SIZE(RoutingInfo, v3_routing_info);

// title, shortTitle and units are three strings of the same length in a row, which the size check
// cannot tell apart.
SAME_SIZE(ParameterInfo, v3_param_info);
SAME_AT(ParameterInfo, title, v3_param_info, title);
SAME_AT(ParameterInfo, shortTitle, v3_param_info, short_title);
SAME_AT(ParameterInfo, units, v3_param_info, units);
SAME_AT(ParameterInfo, stepCount, v3_param_info, step_count);
SAME_AT(ParameterInfo, defaultNormalizedValue, v3_param_info, default_normalised_value);
SAME_AT(ParameterInfo, unitId, v3_param_info, unit_id);
SAME_AT(ParameterInfo, flags, v3_param_info, flags);

SAME_SIZE(UnitInfo, v3_unit_info);
SAME_AT(UnitInfo, name, v3_unit_info, name);
SAME_AT(UnitInfo, programListId, v3_unit_info, program_list_id);
SAME_SIZE(ProgramListInfo, v3_program_list_info);
SAME_AT(ProgramListInfo, programCount, v3_program_list_info, programCount);

SAME_SIZE(ProcessSetup, v3_process_setup);
SAME_AT(ProcessSetup, maxSamplesPerBlock, v3_process_setup, max_block_size);
// The sample rate is a double behind three 32-bit fields, so its offset depends on the packing in
// force: 16 with natural 8-byte alignment, 12 with 4-byte packing. Both headers have to be
// compiled under the same rule.
SAME_AT(ProcessSetup, sampleRate, v3_process_setup, sample_rate);

SAME_SIZE(AudioBusBuffers, v3_audio_bus_buffers);
SAME_AT(AudioBusBuffers, silenceFlags, v3_audio_bus_buffers, channel_silence_bitset);
SAME_AT(AudioBusBuffers, channelBuffers32, v3_audio_bus_buffers, channel_buffers_32);

// Nearly all the time fields are 8 bytes wide. With cycleStartMusic and cycleEndMusic swapped, for
// example, the size would still match and the processor would read a loop that ends before it
// starts, so the fields are checked one by one.
SAME_SIZE(ProcessContext, v3_process_context);
SAME_AT(ProcessContext, sampleRate, v3_process_context, sample_rate);
SAME_AT(ProcessContext, projectTimeSamples, v3_process_context, project_time_in_samples);
SAME_AT(ProcessContext, systemTime, v3_process_context, system_time_ns);
SAME_AT(ProcessContext, continousTimeSamples, v3_process_context, continuous_time_in_samples);
SAME_AT(ProcessContext, projectTimeMusic, v3_process_context, project_time_quarters);
SAME_AT(ProcessContext, barPositionMusic, v3_process_context, bar_position_quarters);
SAME_AT(ProcessContext, cycleStartMusic, v3_process_context, cycle_start_quarters);
SAME_AT(ProcessContext, cycleEndMusic, v3_process_context, cycle_end_quarters);
SAME_AT(ProcessContext, tempo, v3_process_context, bpm);
SAME_AT(ProcessContext, timeSigNumerator, v3_process_context, time_sig_numerator);
SAME_AT(ProcessContext, timeSigDenominator, v3_process_context, time_sig_denom);
SAME_AT(ProcessContext, chord, v3_process_context, chord);
SAME_AT(ProcessContext, smpteOffsetSubframes, v3_process_context, smpte_offset_subframes);
SAME_AT(ProcessContext, frameRate, v3_process_context, frame_rate);
SAME_AT(ProcessContext, samplesToNextClock, v3_process_context, samples_to_next_clock);

// Inputs and outputs come in pairs of the same width (counts, buses, parameter changes, events),
// so a mixed-up pair shows in the offsets alone.
SAME_SIZE(ProcessData, v3_process_data);
SAME_AT(ProcessData, numSamples, v3_process_data, nframes);
SAME_AT(ProcessData, numInputs, v3_process_data, num_input_buses);
SAME_AT(ProcessData, numOutputs, v3_process_data, num_output_buses);
SAME_AT(ProcessData, inputs, v3_process_data, inputs);
SAME_AT(ProcessData, outputs, v3_process_data, outputs);
SAME_AT(ProcessData, inputParameterChanges, v3_process_data, input_params);
SAME_AT(ProcessData, outputParameterChanges, v3_process_data, output_params);
SAME_AT(ProcessData, inputEvents, v3_process_data, input_events);
SAME_AT(ProcessData, outputEvents, v3_process_data, output_events);
SAME_AT(ProcessData, processContext, v3_process_data, ctx);

// Note-on and note-off do not share a field order: tuning comes before velocity in the first and
// after it in the second. Both are floats, so the size cannot reveal a swap.
SAME_SIZE(NoteOnEvent, v3_event_note_on);
SAME_AT(NoteOnEvent, velocity, v3_event_note_on, velocity);
SAME_AT(NoteOnEvent, noteId, v3_event_note_on, note_id);
SAME_SIZE(NoteOffEvent, v3_event_note_off);
SAME_AT(NoteOffEvent, velocity, v3_event_note_off, velocity);
SAME_AT(NoteOffEvent, tuning, v3_event_note_off, tuning);
SAME_SIZE(PolyPressureEvent, v3_event_poly_pressure);
SAME_SIZE(DataEvent, v3_event_data);
SAME_SIZE(ChordEvent, v3_event_chord);
SAME_SIZE(ScaleEvent, v3_event_scale);
SAME_SIZE(NoteExpressionValueEvent, v3_event_note_expression_value);
SAME_AT(Event, sampleOffset, v3_event, sample_offset);
SAME_AT(Event, ppqPosition, v3_event, ppq_position);
SAME_AT(Event, flags, v3_event, flags);
SAME_AT(Event, type, v3_event, type);
// The payloads of a VST 3 event share one place, so the offset of noteOn tells where a payload
// begins.
SAME_AT(Event, noteOn, v3_event, note_on);
// Ours is at least as large: a host copying its whole event never writes past it.
static_assert(sizeof(Event) >= sizeof(v3_event), "Event size");

// Interfaces are bare function tables: one table pointer per object.
static_assert(sizeof(FUnknown) == sizeof(void*), "FUnknown");
// Single inheritance through IPluginBase only lengthens the table; a second base or a data member
// would make the object larger and fail here.
static_assert(sizeof(IComponent) == sizeof(void*), "IComponent");

#undef SAME_SIZE
#undef SAME_AT

}   // namespace
}   // namespace Steinberg
