// A plug-in built on the VST 3 base, loaded from its bundle and driven through the
// travesty function tables by the test host: factory and class, interfaces and reference
// counts, life cycle, busses, state, parameters and rendering.
#include "TestSupport.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace v3host;

namespace {

const char* kBundle = VST3_TEST_BUNDLE;
// Frame positions in the tests follow from this rate: 480 frames are 10 ms and 4800 are 100 ms.
const double kRate = 48000.;

// The bundle is loaded once for the whole suite and shared through s_module, while each test gets
// its own plug-in instance from class 0. The test object, and plugin with it, is destroyed before
// the suite is torn down, so no instance held there outlives the code it runs.
class Vst3Plugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_module = new Module();
        std::string error;
        ASSERT_TRUE(s_module->load(kBundle, error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_module;
        s_module = nullptr;
    }
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin.create(*s_module, 0, error)) << error;
    }
    // A bare instance straight from the factory, not initialised.
    static v3_component** NewComponent()
    {
        // The caller owns the one reference create_instance returns and has to give it back with
        // Unref. Tests use this where they need to control initialisation and reference counts
        // themselves, which the ready-made plugin member would hide.
        v3_plugin_factory** f = s_module->factory();
        void* obj = nullptr;
        EXPECT_EQ(Call(f)->create_instance(f, s_module->classes()[0].cid, v3_component_iid, &obj), V3_OK);
        return static_cast<v3_component**>(obj);
    }
    // Renders the specification and returns a single output channel. When that channel does not
    // exist, as after a failed render, the result is an empty vector and no read past the end.
    std::vector<float> renderMain(const RenderSpec& spec, int channel = 0)
    {
        RenderResult r;
        std::string error;
        EXPECT_TRUE(plugin.render(spec, r, error)) << error;
        return r.channels.size() > (size_t)channel ? r.channels[(size_t)channel] : std::vector<float>();
    }
    // The component's current state as bytes, for comparing before and after.
    std::vector<uint8_t> state()
    {
        std::vector<uint8_t> s;
        std::string error;
        EXPECT_TRUE(plugin.getState(s, error)) << error;
        return s;
    }

    static Module* s_module;
    Plugin plugin;
};
Module* Vst3Plugin::s_module = nullptr;

TEST_F(Vst3Plugin, FactoryDescribesItsClass)
{
    const v3_factory_info& f = s_module->factoryInfo();
    EXPECT_STREQ(f.vendor, "Velmora Test");
    EXPECT_EQ(f.flags, 16);   // unicode
    EXPECT_EQ(s_module->factoryVersion(), 3);
    ASSERT_EQ(s_module->classes().size(), 1u);
    const ClassInfo& c = s_module->classes()[0];
    // A class id is 16 raw bytes without a terminator, so it is compared by length and not as a
    // string.
    EXPECT_EQ(std::memcmp(c.cid, "MERVANE V3 TESTS", 16), 0);
    EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.name, "V3 Test Synth");
    EXPECT_TRUE(c.hasInfo2);
    EXPECT_EQ(c.subCategories, "Instrument|Fx");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.sdkVersion, "VST 3.7.11");
    EXPECT_EQ(c.vendor, "");
    EXPECT_EQ(c.unicodeName, "V3 Test Synth");

    v3_plugin_factory** fac = s_module->factory();
    v3_class_info info{};
    // The one class has index 0; 1 and −1 are its nearest neighbours on both sides.
    EXPECT_NE(Call(fac)->get_class_info(fac, 1, &info), V3_OK);
    EXPECT_NE(Call(fac)->get_class_info(fac, -1, &info), V3_OK);
    // Unknown class, or an interface the class lacks: no object and a null answer.
    void* obj = reinterpret_cast<void*>(1);
    const v3_tuid other = V3_ID(1, 2, 3, 4);
    EXPECT_NE(Call(fac)->create_instance(fac, other, v3_component_iid, &obj), V3_OK);
    EXPECT_EQ(obj, nullptr);
    // The pointer starts as a non-null dummy, so the null checked afterwards must have been
    // written by the factory.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(Call(fac)->create_instance(fac, c.cid, v3_plugin_view_iid, &obj), V3_NO_INTERFACE);
    EXPECT_EQ(obj, nullptr);
    // GetPluginFactory hands out the same factory with a reference of its own.
    v3_plugin_factory** again = s_module->obtainFactory();
    EXPECT_EQ(again, fac);
    // Gives back the extra reference obtainFactory took; the module keeps its own.
    Unref(again);
}

// Every interface of the object, with its FUnknown identity.
const uint8_t* const kInterfaces[] = {
    v3_funknown_iid,        v3_plugin_base_iid,      v3_component_iid,        v3_audio_processor_iid,
    v3_edit_controller_iid, v3_connection_point_iid, v3_unit_information_iid, v3_process_context_requirements_iid,
    v3_midi_mapping_iid,    v3_midi_learn_iid,
};

// Counts references strictly: each pointer obtained is stored in refs, and the releases must count
// down to 0 whichever interface they go through. This catches interfaces that keep separate
// counts, or an object that dies while a pointer is still held.
TEST_F(Vst3Plugin, AnswersEveryInterfaceAndReleasesInAnyOrder)
{
    const size_t n = sizeof kInterfaces / sizeof kInterfaces[0];
    // A fixed seed makes the shuffles the same on each run, so a failing order can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        v3_component** comp = NewComponent();
        ASSERT_NE(comp, nullptr);
        // Initialised with a context half of the time, so that it holds host references too.
        HostApplication* app = new HostApplication();
        ComponentHandler* handler = new ComponentHandler();
        if (round % 2) {
            ASSERT_EQ(v3_cpp_obj_initialize(comp, app->unknown()), V3_OK);
            v3_edit_controller** ctrl = nullptr;
            // The handler can be set only through the controller interface; the reference taken
            // for that is dropped again at once, since it is not in refs.
            ASSERT_EQ(Query(comp, v3_edit_controller_iid, reinterpret_cast<void**>(&ctrl)), V3_OK);
            Call(ctrl)->set_component_handler(ctrl, handler->handler());
            Unref(ctrl);
            // The test's own reference accounts for 1, so anything above it is held by the
            // plug-in.
            EXPECT_GT(app->refCount(), 1u);
            EXPECT_GT(handler->refCount(), 1u);
        }
        // Starts with the reference from the factory. One for the identity and three for each of
        // the ten interfaces follow, 32 in total, so the first release must answer 31.
        std::vector<void*> refs{comp};
        void* identity = nullptr;
        // FUnknown is the object's identity: two interface pointers belong to the same object
        // exactly when they give the same FUnknown pointer.
        ASSERT_EQ(Query(comp, v3_funknown_iid, &identity), V3_OK);
        refs.push_back(identity);
        for (size_t i = 0; i < n; ++i) {
            void* obj = nullptr;
            ASSERT_EQ(Query(comp, kInterfaces[i], &obj), V3_OK) << i;
            ASSERT_NE(obj, nullptr);
            refs.push_back(obj);
            // From every interface, FUnknown is the same object, and the interface itself is found again.
            void* unk = nullptr;
            ASSERT_EQ(Query(obj, v3_funknown_iid, &unk), V3_OK);
            EXPECT_EQ(unk, identity);
            refs.push_back(unk);
            void* self = nullptr;
            ASSERT_EQ(Query(obj, kInterfaces[i], &self), V3_OK);
            EXPECT_EQ(self, obj);
            refs.push_back(self);
        }
        // Interfaces the object does not have must clear the output pointer as well as refuse, so
        // that a caller who checks just the pointer is not misled.
        for (const uint8_t* absent : {v3_plugin_view_iid, v3_program_list_data_iid, v3_bstream_iid}) {
            void* obj = reinterpret_cast<void*>(1);
            EXPECT_EQ(Query(comp, absent, &obj), V3_NO_INTERFACE);
            EXPECT_EQ(obj, nullptr);
        }
        // Round 0 releases in the order the references were taken; the later rounds use a random
        // order.
        if (round > 0) std::shuffle(refs.begin(), refs.end(), rng);
        if (round == 1) std::reverse(refs.begin(), refs.end());
        // Each release answers the references still held; the last one answers 0.
        for (size_t k = 0; k < refs.size(); ++k) EXPECT_EQ(Unref(refs[k]), (uint32_t)(refs.size() - 1 - k));
        // The plug-in gave back every host reference it took.
        EXPECT_EQ(app->refCount(), 1u);
        // terminate was never called on this component, so its last release alone must drop the
        // handler and the application.
        EXPECT_EQ(handler->refCount(), 1u);
        app->unref();
        handler->unref();
    }
}

TEST_F(Vst3Plugin, InitializeAndTerminateRepeat)
{
    v3_component** comp = NewComponent();
    ASSERT_NE(comp, nullptr);
    HostRef<HostApplication> app(new HostApplication());
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(v3_cpp_obj_initialize(comp, app->unknown()), V3_OK);
        // A refused second initialise must not keep another reference to the application; the
        // count of 1 at the end of the cycle would reveal it.
        EXPECT_NE(v3_cpp_obj_initialize(comp, app->unknown()), V3_OK);   // already initialised
        EXPECT_EQ(Call(comp)->get_bus_count(comp, V3_AUDIO, V3_INPUT), 2);
        EXPECT_EQ(Call(comp)->get_bus_count(comp, V3_AUDIO, V3_OUTPUT), 1);
        EXPECT_EQ(Call(comp)->get_bus_count(comp, V3_EVENT, V3_INPUT), 1);
        v3_edit_controller** ctrl = nullptr;
        ASSERT_EQ(Query(comp, v3_edit_controller_iid, reinterpret_cast<void**>(&ctrl)), V3_OK);
        EXPECT_EQ(Call(ctrl)->get_parameter_count(ctrl), 6);
        EXPECT_EQ(Call(comp)->set_active(comp, 1), V3_OK);
        EXPECT_EQ(Call(comp)->set_active(comp, 0), V3_OK);
        EXPECT_EQ(v3_cpp_obj_terminate(comp), V3_OK);
        // After terminate the same component reports no busses, and the controller no parameters,
        // although both pointers are still valid. The next cycle must build them afresh without
        // doubling them.
        EXPECT_EQ(Call(comp)->get_bus_count(comp, V3_AUDIO, V3_INPUT), 0);
        EXPECT_EQ(Call(ctrl)->get_parameter_count(ctrl), 0);
        // Released within the cycle, so that the component's final release after the loop can
        // answer 0.
        Unref(ctrl);
        // The remaining reference is the one held by the local HostRef.
        EXPECT_EQ(app->refCount(), 1u);
    }
    EXPECT_EQ(Unref(comp), 0u);
}

TEST_F(Vst3Plugin, DescribesBussesUnitsAndParameters)
{
    std::vector<BusDesc> ins = plugin.busses(V3_AUDIO, V3_INPUT);
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(ins[0].name, "Main In");
    EXPECT_EQ(ins[0].busType, V3_MAIN);
    EXPECT_EQ(ins[1].name, "Side In");
    EXPECT_EQ(ins[1].busType, V3_AUX);
    EXPECT_EQ(ins[1].arrangement, (uint64_t)(V3_SPEAKER_L | V3_SPEAKER_R));
    EXPECT_EQ(ins[1].flags, (uint32_t)V3_DEFAULT_ACTIVE);
    std::vector<BusDesc> events = plugin.busses(V3_EVENT, V3_INPUT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].channels, 16);
    v3_component** comp = plugin.component();
    v3_bus_info info{};
    // These three calls ask for what does not exist: a third input bus, an unknown media type and
    // a second output bus. Each has to be refused by a range check.
    EXPECT_NE(Call(comp)->get_bus_info(comp, V3_AUDIO, V3_INPUT, 2, &info), V3_OK);
    EXPECT_NE(Call(comp)->get_bus_info(comp, 7, V3_INPUT, 0, &info), V3_OK);
    EXPECT_NE(Call(comp)->activate_bus(comp, V3_AUDIO, V3_OUTPUT, 1, 1), V3_OK);

    std::vector<ParamDesc> params = plugin.parameters();
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(params[0].title, "Presets");
    EXPECT_EQ(params[0].info.flags, V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE);
    // Three steps mean four positions, one per preset: program n sits at n / 3. The program list
    // further down must agree with its count of 4.
    EXPECT_EQ(params[0].info.step_count, 3);
    EXPECT_EQ(params[1].title, "Gain");
    EXPECT_EQ(params[1].units, "dB");
    // The default 0.8 is 0 dB, as the text test confirms.
    EXPECT_NEAR(params[1].info.default_normalised_value, 0.8, 1e-12);
    EXPECT_EQ(params[4].info.flags, V3_PARAM_READ_ONLY);
    EXPECT_EQ(params[5].info.flags, V3_PARAM_IS_HIDDEN);
    v3_param_info pi{};
    EXPECT_NE(Call(plugin.controller())->get_parameter_info(plugin.controller(), 6, &pi), V3_OK);

    v3_unit_information** units = nullptr;
    ASSERT_EQ(Query(comp, v3_unit_information_iid, reinterpret_cast<void**>(&units)), V3_OK);
    EXPECT_EQ(Call(units)->get_unit_count(units), 1);
    v3_unit_info unit{};
    ASSERT_EQ(Call(units)->get_unit_info(units, 0, &unit), V3_OK);
    EXPECT_EQ(unit.id, 0);
    // A parent of −1 marks the root unit, which has none.
    EXPECT_EQ(unit.parent_unit_id, -1);
    EXPECT_EQ(unit.program_list_id, 0);
    EXPECT_EQ(ToUtf8(unit.name), "Root");
    v3_program_list_info list{};
    ASSERT_EQ(Call(units)->get_program_list_info(units, 0, &list), V3_OK);
    EXPECT_EQ(list.programCount, 4);
    v3_str_128 name{};
    ASSERT_EQ(Call(units)->get_program_name(units, 0, 2, name), V3_OK);
    EXPECT_EQ(ToUtf8(name), "Loud");
    // The four programs have indices 0 to 3, and the only list has id 0, so program 4 and list 1
    // are both out of range.
    EXPECT_NE(Call(units)->get_program_name(units, 0, 4, name), V3_OK);
    EXPECT_NE(Call(units)->get_program_name(units, 1, 0, name), V3_OK);
    Unref(units);

    v3_process_context_requirements** req = nullptr;
    ASSERT_EQ(Query(comp, v3_process_context_requirements_iid, reinterpret_cast<void**>(&req)), V3_OK);
    // The whole mask is compared, so asking for one more piece of context than needed fails as
    // well as asking for one less.
    EXPECT_EQ(
        Call(req)->get_process_context_requirements(req),
        (uint32_t)(V3_PROCESS_CTX_NEED_TEMPO | V3_PROCESS_CTX_NEED_TRANSPORT_STATE | V3_PROCESS_CTX_NEED_PROJECT_TIME));
    Unref(req);

    v3_midi_mapping** map = nullptr;
    ASSERT_EQ(Query(comp, v3_midi_mapping_iid, reinterpret_cast<void**>(&map)), V3_OK);
    // The starting value differs from the expected id, so a call that answers OK without writing
    // the id is noticed.
    v3_param_id id = 99;
    // The arguments are bus 0, channel 3 and controller 7, which must lead to the gain, parameter
    // 1. Controller 8 and bus 1 below have no assignment.
    EXPECT_EQ(Call(map)->get_midi_controller_assignment(map, 0, 3, 7, &id), V3_OK);
    EXPECT_EQ(id, 1u);
    EXPECT_NE(Call(map)->get_midi_controller_assignment(map, 0, 0, 8, &id), V3_OK);
    EXPECT_NE(Call(map)->get_midi_controller_assignment(map, 1, 0, 7, &id), V3_OK);
    Unref(map);
}

TEST_F(Vst3Plugin, RefusesUnsupportedArrangementsAndKeepsItsBusses)
{
    const uint64_t st = V3_SPEAKER_L | V3_SPEAKER_R, mono = V3_SPEAKER_M;
    struct Case {
        std::vector<uint64_t> in, out;
        v3_result expected;
    };
    // Only two stereo inputs with one stereo output are accepted. The other rows each differ in a
    // speaker layout or in the number of busses, down to none at all.
    const Case cases[] = {
        {{st, st}, {st}, V3_TRUE},      {{mono, st}, {st}, V3_FALSE}, {{st, mono}, {st}, V3_FALSE},
        {{st, st}, {mono}, V3_FALSE},   {{st}, {st}, V3_FALSE},       {{st, st}, {st, st}, V3_FALSE},
        {{st, st, st}, {st}, V3_FALSE}, {{}, {}, V3_FALSE},
    };
    v3_audio_processor** proc = plugin.processor();
    for (const Case& c : cases) {
        // The interface takes pointers to non-const data, so the constant rows are copied first.
        std::vector<uint64_t> in = c.in, out = c.out;
        EXPECT_EQ(
            Call(proc)->set_bus_arrangements(proc, in.data(), (int32_t)in.size(), out.data(), (int32_t)out.size()),
            c.expected);
        // Looked at after each row, including the refused ones: a refusal must not leave one bus
        // changed and another not.
        for (int dir : {V3_INPUT, V3_OUTPUT})
            for (const BusDesc& b : plugin.busses(V3_AUDIO, dir)) {
                EXPECT_EQ(b.arrangement, st);
                EXPECT_EQ(b.channels, 2);
            }
    }
    // Non-zero counts with null arrays are an invalid argument and not merely an arrangement that
    // is refused.
    EXPECT_EQ(Call(proc)->set_bus_arrangements(proc, nullptr, 2, nullptr, 1), V3_INVALID_ARG);
    uint64_t arr = 0;
    EXPECT_NE(Call(proc)->get_bus_arrangement(proc, V3_OUTPUT, 1, &arr), V3_OK);
    EXPECT_EQ(Call(proc)->can_process_sample_size(proc, V3_SAMPLE_32), V3_OK);
    EXPECT_NE(Call(proc)->can_process_sample_size(proc, V3_SAMPLE_64), V3_OK);
    v3_process_setup setup64{V3_REALTIME, V3_SAMPLE_64, 512, kRate};
    // The failed calls above must leave the instance usable.
    EXPECT_NE(Call(proc)->setup_processing(proc, &setup64), V3_OK);
    // It still renders afterwards.
    RenderSpec spec;
    spec.sampleRate = kRate;
    spec.frames = 4800;
    // The note is held for 1 s while the render lasts 4800 frames, 0.1 s, so it sounds to the end
    // and no release lowers the peak.
    spec.notes = {Note{69, 1., 0., 1., 0}};
    std::vector<float> out = renderMain(spec);
    EXPECT_GT(testsupport::Peak(out), 0.5);
}

TEST_F(Vst3Plugin, StateRoundTripIsByteIdentical)
{
    // Values other than round ones show that the state keeps full precision; the comparison of
    // doubles below would expose a detour through float or text.
    ASSERT_TRUE(plugin.setParameter(1, 0.61));
    ASSERT_TRUE(plugin.setParameter(2, 0.3));
    ASSERT_TRUE(plugin.setParameter(3, 0.));
    std::vector<uint8_t> saved = state();
    ASSERT_EQ(saved.size(), 36u);

    Plugin other;
    std::string error;
    ASSERT_TRUE(other.create(*s_module, 0, error)) << error;
    ASSERT_TRUE(other.setState(saved, error)) << error;
    std::vector<uint8_t> again;
    ASSERT_TRUE(other.getState(again, error));
    EXPECT_EQ(again, saved);
    // The values are read back from the controller, so restoring the component must update what
    // the controller shows too.
    EXPECT_DOUBLE_EQ(other.paramValue(1), 0.61);
    EXPECT_DOUBLE_EQ(other.paramValue(2), 0.3);
    EXPECT_DOUBLE_EQ(other.paramValue(3), 0.);

    // Through a stream that delivers a few bytes per read, and with the controller's own
    // state, which is empty.
    HostRef<HostStream> s(new HostStream(saved));
    // The stream hands out at most 5 bytes per call, so 36 bytes need at least 8 reads. A plug-in
    // that takes a short read for the end of the data would refuse a good state.
    s->chunk = 5;
    EXPECT_EQ(Call(other.component())->set_state(other.component(), s->stream()), V3_OK);
    HostRef<HostStream> editor(new HostStream());
    EXPECT_EQ(Call(other.controller())->get_state(other.controller(), editor->stream()), V3_OK);
    EXPECT_TRUE(editor->data.empty());
    // The same stream is read back from its beginning, as a host does with a state it has just
    // stored.
    editor->pos = 0;
    EXPECT_EQ(Call(other.controller())->set_state(other.controller(), editor->stream()), V3_OK);
}

TEST_F(Vst3Plugin, ShortOrBrokenStateIsRefusedAndChangesNothing)
{
    // Moves the gain away from its default of 0.8, so a partly applied state would differ from the
    // other instance's untouched one.
    ASSERT_TRUE(plugin.setParameter(1, 0.25));
    std::vector<uint8_t> good = state();
    Plugin other;
    std::string error;
    ASSERT_TRUE(other.create(*s_module, 0, error));
    std::vector<uint8_t> before;
    ASSERT_TRUE(other.getState(before, error));

    std::vector<std::vector<uint8_t>> bad;
    // Takes each true prefix of the good state, from 0 to 35 bytes, so the data breaks off once at
    // every position.
    for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + (std::ptrdiff_t)n);
    std::vector<uint8_t> wrongMagic = good;
    // Flipping a single bit of the first byte is enough to make the state foreign, although its
    // length is right.
    wrongMagic[0] ^= 1;
    bad.push_back(wrongMagic);
    std::vector<uint8_t> nanGain = good;
    // Eight bytes of 0xFF read as a double are not a number. The length and start are right, so
    // just a check of the value itself can refuse this one.
    std::memset(nanGain.data() + 12, 0xFF, 8);
    bad.push_back(nanGain);
    for (const auto& b : bad) {
        EXPECT_FALSE(other.setState(b, error)) << b.size();
        std::vector<uint8_t> now;
        ASSERT_TRUE(other.getState(now, error));
        // The state must be read completely and checked before anything is applied; otherwise the
        // longer prefixes would already have changed parameters.
        EXPECT_EQ(now, before) << b.size();
    }
    HostRef<HostStream> failing(new HostStream(good));
    // A stream that reports an error must be treated as a failure, even though good data lies
    // behind it.
    failing->failReads = true;
    EXPECT_NE(Call(other.component())->set_state(other.component(), failing->stream()), V3_OK);
    EXPECT_NE(Call(other.component())->set_state(other.component(), nullptr), V3_OK);
    EXPECT_NE(Call(other.component())->get_state(other.component(), nullptr), V3_OK);
}

TEST_F(Vst3Plugin, ParameterTextsRoundTripThroughTheController)
{
    for (const ParamDesc& p : plugin.parameters()) {
        for (double v : {0., 0.123456, 0.5, 0.77, 1.}) {
            std::string text = plugin.paramString(p.info.param_id, v);
            double back = -1.;
            ASSERT_TRUE(plugin.paramFromString(p.info.param_id, text, back)) << p.title << " " << text;
            // The value may move by rounding, but its text has to be stable: formatting the parsed
            // value again must give the same text.
            EXPECT_EQ(plugin.paramString(p.info.param_id, back), text) << p.title;
            // A stepped parameter snaps to the nearest step, at most half a step away: with 3
            // steps, 0.5 / 3 ≈ 0.167. For a continuous one the error comes from the digits of its
            // text alone.
            double tolerance = p.info.step_count > 0 ? 0.5 / p.info.step_count : 1e-4;
            EXPECT_NEAR(back, v, tolerance) << p.title << " " << text;
        }
    }
    EXPECT_EQ(plugin.paramString(1, 0.8), "0.0000");
    // One third is the second of the four programs.
    EXPECT_EQ(plugin.paramString(0, 1. / 3.), "Quiet");
    double v;
    EXPECT_FALSE(plugin.paramFromString(1, "loud", v));
    EXPECT_FALSE(plugin.paramFromString(77, "1", v));
    v3_edit_controller** ctrl = plugin.controller();
    EXPECT_NE(Call(ctrl)->set_parameter_normalised(ctrl, 77, 0.5), V3_OK);
    EXPECT_NE(Call(ctrl)->set_parameter_normalised(ctrl, 1, std::nan("")), V3_OK);
    // The two refused calls, an unknown id and a value that is not a number, must have left the
    // gain at its default.
    EXPECT_DOUBLE_EQ(plugin.paramValue(1), 0.8);
    // The gain is linear in decibels: 0.8 is 0 dB, 0.7 is −6 dB and 0.5 is −18 dB, which makes 60
    // dB per unit.
    EXPECT_DOUBLE_EQ(Call(ctrl)->normalised_parameter_to_plain(ctrl, 1, 0.5), -18.);
    EXPECT_DOUBLE_EQ(Call(ctrl)->plain_parameter_to_normalised(ctrl, 1, -18.), 0.5);
}

TEST_F(Vst3Plugin, ProgramChangeLoadsAPresetAndTellsTheHost)
{
    ASSERT_TRUE(plugin.setParameter(0, 2. / 3.));   // "Loud"
    // The preset overwrites the gain and parameter 2 from inside the plug-in, so the host has to
    // be told that values it knows have changed.
    EXPECT_DOUBLE_EQ(plugin.paramValue(1), 1.0);
    EXPECT_DOUBLE_EQ(plugin.paramValue(2), 0.5);
    ComponentHandler* h = plugin.handler();
    // ASSERT is used for the counts because the loop below would pass without checking anything if
    // no record existed.
    ASSERT_EQ(h->count(HandlerRecord::Restart), 1);
    ASSERT_EQ(h->count(HandlerRecord::ProgramListChange), 1);
    for (const HandlerRecord& r : h->records) {
        if (r.kind == HandlerRecord::Restart) {
            EXPECT_EQ(r.id, (uint32_t)V3_RESTART_PARAM_VALUES_CHANGED);
        }
        if (r.kind == HandlerRecord::ProgramListChange) {
            // −1 stands for the list as a whole and not for one program in it.
            EXPECT_EQ(r.value, -1.);
        }
    }
    // The same program again loads nothing.
    ASSERT_TRUE(plugin.setParameter(0, 2. / 3.));
    // Still one restart: setting the current program again must not reload it, which would wipe
    // out edits made since.
    EXPECT_EQ(h->count(HandlerRecord::Restart), 1);
    // A host whose handler has no unit handler still gets the restart.
    h->answerUnitHandler = false;
    ASSERT_TRUE(plugin.setParameter(0, 1. / 3.));
    EXPECT_EQ(h->count(HandlerRecord::Restart), 2);
    // The count stays at 1 because the handler now denies the unit interface; the plug-in has to
    // cope with that and still load the preset.
    EXPECT_EQ(h->count(HandlerRecord::ProgramListChange), 1);
    EXPECT_DOUBLE_EQ(plugin.paramValue(1), 0.4);
}

// Notes and a start-up parameter change; the synth's two voices overlap.
RenderSpec Song(int block)
{
    RenderSpec spec;
    spec.sampleRate = kRate;
    spec.blockSize = block;
    spec.frames = 24000;
    // A4 sounds from 0.01 to 0.30 s and E5 from 0.2 to 0.35 s, so they overlap for 0.1 s. A3 comes
    // after both, from 0.4 to 0.45 s, which leaves the last 50 ms of the half second for its
    // release.
    spec.notes = {Note{69, 0.8, 0.01, 0.30, 0}, Note{76, 0.5, 0.2, 0.35, 0}, Note{57, 1.0, 0.4, 0.45, 3}};
    spec.startChanges = {{1, 0.7}};   // −6 dB
    return spec;
}

TEST_F(Vst3Plugin, RenderingDoesNotDependOnTheBlockSize)
{
    std::vector<std::vector<float>> left, right;
    // Few of the note times fall on block borders, so events must be placed by their offset within
    // a block. A block of 1 puts each event at offset 0, and 4096 does not divide 24000, leaving a
    // last block of 3520 frames.
    for (int block : {1, 64, 256, 4096}) {
        // A new instance for each size, so that no voice or smoothing state is carried over from
        // the previous render.
        Plugin p;
        std::string error;
        ASSERT_TRUE(p.create(*s_module, 0, error)) << error;
        RenderResult r;
        ASSERT_TRUE(p.render(Song(block), r, error)) << error;
        ASSERT_EQ(r.channels.size(), 2u);
        // The number of blocks rounded up: 24000 frames in blocks of 256 are 93.75, so 94 calls.
        EXPECT_EQ(r.processCalls, (int)((24000 + block - 1) / block));
        EXPECT_EQ(r.unwrittenSamples, 0);
        left.push_back(r.channels[0]);
        right.push_back(r.channels[1]);
    }
    for (size_t k = 1; k < left.size(); ++k) {
        // The samples must be identical, not just close. Gain smoothing or oscillator phase that
        // advanced per block and not per frame would show up here.
        EXPECT_EQ(left[k], left[0]) << k;
        EXPECT_EQ(right[k], right[0]) << k;
    }
    const std::vector<float>& x = left[0];
    ASSERT_EQ(x.size(), 24000u);
    // Before the first note: silence. Then A4 alone at 0.8 × −6 dB.
    EXPECT_EQ(testsupport::Peak(x.data(), 480), 0.);
    // Frames 2400 to 7200 are 0.05 to 0.15 s, when A4 sounds alone. The later window of 2880
    // frames from 10560 covers 0.22 to 0.28 s, inside the overlap with E5.
    const float* a4 = x.data() + 2400;
    EXPECT_NEAR(testsupport::DominantFrequency(a4, 4800, kRate), 440., 1.);
    EXPECT_NEAR(testsupport::ToneAmplitude(a4, 4800, 440., kRate), 0.8 * std::pow(10., -6. / 20.), 0.01);
    // From 0.2 s E5 joins at half velocity.
    EXPECT_NEAR(testsupport::ToneAmplitude(x.data() + 10560, 2880, 659.255, kRate), 0.5 * std::pow(10., -6. / 20.),
                0.01);
    // After the last release: silence again.
    EXPECT_EQ(testsupport::Peak(x.data() + 23000, 1000), 0.);
}

TEST_F(Vst3Plugin, ProcessesZeroFramesNullBuffersAndParameterChangesAlone)
{
    std::string error;
    ASSERT_TRUE(plugin.start(kRate, 512, error)) << error;
    v3_audio_processor** proc = plugin.processor();
    HostRef<ParameterChanges> changes(new ParameterChanges());
    // Offset 0 with the value 0.5. Since the first call has no frames, the change must be applied
    // by the call itself and not by the sample loop.
    changes->add(1, 0, 0.5);   // −18 dB
    HostRef<EventList> events(new EventList());
    v3_event on{};
    on.type = V3_EVENT_NOTE_ON;
    on.note_on.pitch = 69;
    on.note_on.velocity = 1.f;
    events->events.push_back(on);
    v3_process_context ctx{};
    ctx.sample_rate = kRate;
    ctx.bpm = 120.;
    ctx.state = V3_PROCESS_CTX_TEMPO_VALID;

    // Zero frames, no busses at all, no buffers: the change and the note are taken.
    v3_process_data data{};
    data.symbolic_sample_size = V3_SAMPLE_32;
    // Hosts make such calls to pass on parameter changes while no audio is running.
    data.nframes = 0;
    data.input_params = changes->changes();
    data.input_events = events->list();
    data.ctx = &ctx;
    EXPECT_EQ(Call(proc)->process(proc, &data), V3_OK);
    // Zero frames with busses whose buffers are null.
    v3_audio_bus_buffers outBus{};
    outBus.num_channels = 2;
    data.outputs = &outBus;
    data.num_output_buses = 1;
    // The change and the note were delivered by the first call; passing them again would start a
    // second note.
    data.input_params = nullptr;
    data.input_events = nullptr;
    EXPECT_EQ(Call(proc)->process(proc, &data), V3_OK);
    // Frames with no input busses and no events or changes: the note sounds at −18 dB.
    std::vector<float> l(4800, 12345.f), r(4800, 12345.f);
    float* ptrs[2] = {l.data(), r.data()};
    outBus.channel_buffers_32 = ptrs;
    data.nframes = 4800;
    // Without a context there is no tempo or transport state, and the plug-in must do without
    // them, although it asked for them in its requirements.
    data.ctx = nullptr;
    EXPECT_EQ(Call(proc)->process(proc, &data), V3_OK);
    EXPECT_EQ(std::count(l.begin(), l.end(), 12345.f), 0);
    // Skips the first 480 frames, 10 ms, where the note is still starting. At full velocity the
    // expected amplitude is −18 dB, about 0.126.
    EXPECT_NEAR(testsupport::ToneAmplitude(l.data() + 480, 4320, 440., kRate), std::pow(10., -18. / 20.), 0.005);
    EXPECT_EQ(l, r);
    // A set bit would tell the host that the channel is silent and may be ignored, which is wrong
    // while a note sounds.
    EXPECT_EQ(outBus.channel_silence_bitset, 0u);
}

TEST_F(Vst3Plugin, ActivationAndProcessingInAnyLegalOrder)
{
    v3_component** comp = plugin.component();
    v3_audio_processor** proc = plugin.processor();
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 128, kRate};
    // Each letter is one call: S sets up processing, A and a switch activation on and off, P and p
    // switch processing on and off. Setup occurs only while inactive, and each string ends
    // inactive, so the next one can start from there on the same instance.
    const char* orders[] = {"AaAa", "APpa", "APpPpa", "SAPpaSAPpa", "AaSAa"};
    for (const char* order : orders) {
        for (const char* o = order; *o; ++o) {
            switch (*o) {
            case 'S': EXPECT_EQ(Call(proc)->setup_processing(proc, &setup), V3_OK); break;
            case 'A': EXPECT_EQ(Call(comp)->set_active(comp, 1), V3_OK); break;
            case 'a': EXPECT_EQ(Call(comp)->set_active(comp, 0), V3_OK); break;
            case 'P': EXPECT_EQ(Call(proc)->set_processing(proc, 1), V3_OK); break;
            case 'p': EXPECT_EQ(Call(proc)->set_processing(proc, 0), V3_OK); break;
            }
        }
    }
    // A render after all the sequences shows that none of them left the instance silent or stuck.
    RenderSpec spec;
    spec.sampleRate = kRate;
    spec.frames = 2400;
    spec.blockSize = 128;
    spec.notes = {Note{69, 1., 0., 1., 0}};
    EXPECT_GT(testsupport::Peak(renderMain(spec)), 0.5);
}

TEST_F(Vst3Plugin, PassesItsInputsAsAnEffect)
{
    WavData in, side;
    // Both sources have one channel although the busses are stereo. The test listens to output
    // channel 1, so the signal must reach the right side too.
    in.channels = side.channels = 1;
    in.sampleRate = side.sampleRate = kRate;
    in.samples.assign(1, std::vector<float>(9600));
    side.samples.assign(1, std::vector<float>(9600));
    for (size_t i = 0; i < 9600; ++i) {
        // The two inputs have different frequencies, 1000 and 3000 Hz, so each can be measured on
        // its own in the mixed output. In 9600 frames, 0.2 s, they complete 200 and 600 whole
        // cycles.
        in.samples[0][i] = 0.5f * (float)std::sin(2. * M_PI * 1000. * (double)i / kRate);
        side.samples[0][i] = 0.5f * (float)std::sin(2. * M_PI * 3000. * (double)i / kRate);
    }
    RenderSpec spec;
    spec.sampleRate = kRate;
    spec.blockSize = 100;
    spec.frames = 9600;
    spec.input = &in;
    spec.sidechain = &side;
    spec.startChanges = {{3, 0.}, {2, 0.5}, {1, 0.7}};   // synth off, half the side chain, −6 dB
    std::vector<float> out = renderMain(spec, 1);
    double g = std::pow(10., -6. / 20.);
    EXPECT_NEAR(testsupport::ToneAmplitude(out.data(), out.size(), 1000., kRate), 0.5 * g, 0.005);
    // The side signal of 0.5 is halved by parameter 2 and then lowered by the gain: 0.25 × 0.501 ≈
    // 0.125.
    EXPECT_NEAR(testsupport::ToneAmplitude(out.data(), out.size(), 3000., kRate), 0.25 * g, 0.005);
}

}   // namespace
