#pragma once
// VST 3 interfaces that the travesty C headers do not declare, in the same C style:
// a table of function pointers after the three of FUnknown, and the interface identifier.
// Used by our C++ plug-in base (Vst3Interfaces.h) and by C-style hosts.
#include "travesty/base.h"
#include "travesty/bstream.h"

// IMidiLearn: live MIDI controller input for learning assignments.
struct v3_midi_learn {
#ifndef __cplusplus
    struct v3_funknown;
#endif
    v3_result(V3_API* on_live_midi_controller_input)(void* self, int32_t bus_index, int16_t channel, int16_t midi_cc);
};

static constexpr const v3_tuid v3_midi_learn_iid = V3_ID(0x6B2449CC, 0x419740B5, 0xAB3C79DA, 0xC5FE5C86);

// IUnitHandler: implemented by the host's component handler; told about unit and program list changes.
struct v3_unit_handler {
#ifndef __cplusplus
    struct v3_funknown;
#endif
    v3_result(V3_API* notify_unit_selection)(void* self, int32_t unit_id);
    v3_result(V3_API* notify_program_list_change)(void* self, int32_t list_id, int32_t program_index);
};

static constexpr const v3_tuid v3_unit_handler_iid = V3_ID(0x4B5147F8, 0x4654486B, 0x8DAB30BA, 0x163A3C56);

// IProgramListData: program data of a program list as streams.
struct v3_program_list_data {
#ifndef __cplusplus
    struct v3_funknown;
#endif
    v3_result(V3_API* program_data_supported)(void* self, int32_t list_id);
    v3_result(V3_API* get_program_data)(void* self, int32_t list_id, int32_t program_index, struct v3_bstream** data);
    v3_result(V3_API* set_program_data)(void* self, int32_t list_id, int32_t program_index, struct v3_bstream** data);
};

static constexpr const v3_tuid v3_program_list_data_iid = V3_ID(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF);

#ifdef __cplusplus
struct v3_midi_learn_cpp : v3_funknown {
    v3_midi_learn learn;
};
struct v3_unit_handler_cpp : v3_funknown {
    v3_unit_handler handler;
};
struct v3_program_list_data_cpp : v3_funknown {
    v3_program_list_data data;
};
struct v3_bstream_cpp : v3_funknown {
    v3_bstream stream;
};
#endif
