// The plug-in as a host meets it: module and class, interfaces and reference counts, life
// cycle, busses and their arrangements, parameters with their texts, programs, banks, MIDI
// mapping and the host services the engine calls.
#include "TessivoFixture.h"
#include "travesty/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace tessivo_test {

// The fixture header only declares these static members. They need exactly one definition in the
// test program, so other test files that include the header must not repeat it.
Module* Tessivo::s_module = nullptr;
void* Tessivo::s_fake = nullptr;
FakeEngineJournal* Tessivo::s_journal = nullptr;

namespace {

const uint64_t kStereo = V3_SPEAKER_L | V3_SPEAKER_R;

}   // namespace

// No plug-in instance is made here: the exports and the class description must be available from
// the module alone.
TEST_F(Tessivo, ModuleExportsAndDescribesItsClass)
{
    for (const char* symbol :
         {"GetPluginFactory", "ModuleEntry", "ModuleExit", "bundleEntry", "bundleExit", "GetResDir"})
        EXPECT_NE(dlsym(s_module->handle(), symbol), nullptr) << symbol;
    char folder[1024];
    // The fill makes the comparison depend on the function writing its own terminator right after
    // the final slash. The folder belongs to this test and was set after the module was loaded, so
    // the path has to follow the environment at a later time than loading.
    std::memset(folder, 'x', sizeof folder);
    reinterpret_cast<void (*)(char*)>(dlsym(s_module->handle(), "GetResDir"))(folder);
    EXPECT_EQ(std::string(folder), dir.path() + "/Velmora/");

    const v3_factory_info& f = s_module->factoryInfo();
    EXPECT_STREQ(f.vendor, "Velmora");
    EXPECT_EQ(f.flags, 16);
    ASSERT_EQ(s_module->classes().size(), 1u);
    const ClassInfo& c = s_module->classes()[0];
    // The class id is 16 raw bytes without a terminator, hence memcmp and not a string comparison.
    EXPECT_EQ(std::memcmp(c.cid, "VELMORA TESSI2VO", 16), 0);
    EXPECT_EQ(c.cardinality, 2147483647);
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.name, "Velmora Tessivo");
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_EQ(c.subCategories, "Fx");
    EXPECT_EQ(c.vendor, "");
    EXPECT_EQ(c.version, "2.0.2");
    EXPECT_EQ(c.sdkVersion, "VST 3.7.11");
    EXPECT_EQ(c.unicodeName, "Velmora Tessivo");
}

TEST_F(Tessivo, OffersItsBussesParametersUnitAndPrograms)
{
    InstallStandard();
    // Creation also loads the first program of the default bank, and the engine's values and names
    // checked below come from that.
    Create();
    std::vector<BusDesc> ins = plugin.busses(V3_AUDIO, V3_INPUT);
    ASSERT_EQ(ins.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ins[(size_t)i].name, "Stereo In");
        // Both inputs are stereo and active by default. Only the bus type tells the main input
        // from the side chain.
        EXPECT_EQ(ins[(size_t)i].arrangement, kStereo);
        EXPECT_EQ(ins[(size_t)i].flags, (uint32_t)V3_DEFAULT_ACTIVE);
    }
    EXPECT_EQ(ins[0].busType, V3_MAIN);
    EXPECT_EQ(ins[1].busType, V3_AUX);
    std::vector<BusDesc> outs = plugin.busses(V3_AUDIO, V3_OUTPUT);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].name, "Stereo Out");
    EXPECT_EQ(outs[0].arrangement, kStereo);
    EXPECT_EQ(outs[0].busType, V3_MAIN);
    std::vector<BusDesc> events = plugin.busses(V3_EVENT, V3_INPUT);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "MIDI Input");
    EXPECT_EQ(events[0].channels, 1);
    EXPECT_EQ(plugin.busses(V3_EVENT, V3_OUTPUT).size(), 0u);

    v3_audio_processor** proc = plugin.processor();
    EXPECT_EQ(Call(proc)->get_latency_samples(proc), (uint32_t)kLatency);
    // An infinite tail: a patch rings on after its input falls silent (and 256 frames are
    // still buffered), so a host must not stop processing on silent input.
    EXPECT_EQ(Call(proc)->get_tail_samples(proc), 0xFFFFFFFFu);
    EXPECT_EQ(Call(proc)->can_process_sample_size(proc, V3_SAMPLE_32), V3_TRUE);
    EXPECT_EQ(Call(proc)->can_process_sample_size(proc, V3_SAMPLE_64), V3_FALSE);
    // The editor view (attached in the x11 tests); no other kind of view.
    v3_plugin_view** view = Call(plugin.controller())->create_view(plugin.controller(), "editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Call(view)->is_platform_type_supported(view, "X11EmbedWindowID"), V3_TRUE);
    EXPECT_EQ(Call(view)->is_platform_type_supported(view, "HWND"), V3_FALSE);
    EXPECT_EQ(Call(view)->can_resize(view), V3_FALSE);
    // create_view hands over a reference, which the caller must give back.
    Unref(view);
    EXPECT_EQ(Call(plugin.controller())->create_view(plugin.controller(), "other"), nullptr);

    std::vector<ParamDesc> params = plugin.parameters();
    ASSERT_EQ((int)params.size(), kParamCount);
    EXPECT_EQ(params[0].info.param_id, 0u);
    EXPECT_EQ(params[0].title, "Bank");
    EXPECT_EQ(params[0].info.step_count, 127);
    EXPECT_EQ(params[0].info.flags, V3_PARAM_IS_LIST | V3_PARAM_PROGRAM_CHANGE);
    // Titles and values of 1 .. 128 are the engine's after its program report.
    EXPECT_EQ(params[1].title, "Level");
    EXPECT_EQ(params[2].title, "-");
    // Program 0 has a level of 0.3 + 0.05 * 0. The default is expected to follow the loaded patch
    // as well as the current value, rather than stay at the engine's initial 0.5.
    EXPECT_NEAR(params[1].info.default_normalised_value, 0.3, 1e-6);
    EXPECT_NEAR(plugin.paramValue(1), 0.3, 1e-6);
    for (int i = 1; i <= 128; ++i) {
        EXPECT_EQ(params[(size_t)i].info.param_id, (uint32_t)i);
        EXPECT_EQ(params[(size_t)i].info.flags, V3_PARAM_CAN_AUTOMATE);
        EXPECT_EQ(params[(size_t)i].info.step_count, 0);
    }
    // Samples the first, a middle and the last channel, and both ends of the 130 entries of each.
    // Channel 7 with entry 64 is id 129 + 910 + 64 = 1103; channel 15 with entry 129 is 2208, the
    // last one.
    for (int c : {0, 7, 15})
        for (int k : {0, 64, 128, 129}) {
            const ParamDesc& p = params[(size_t)(129 + c * 130 + k)];
            EXPECT_EQ(p.info.param_id, (uint32_t)(129 + c * 130 + k));
            EXPECT_EQ(p.title, "MIDI CC " + std::to_string(c) + "|" + std::to_string(k));
            EXPECT_EQ(p.info.flags, V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_HIDDEN);
            EXPECT_EQ(p.info.default_normalised_value, 0.5);
        }

    v3_unit_information** units = nullptr;
    ASSERT_EQ(Query(plugin.component(), v3_unit_information_iid, reinterpret_cast<void**>(&units)), V3_OK);
    ASSERT_EQ(Call(units)->get_unit_count(units), 1);
    v3_unit_info unit{};
    ASSERT_EQ(Call(units)->get_unit_info(units, 0, &unit), V3_OK);
    EXPECT_EQ(unit.id, 0);
    EXPECT_EQ(unit.parent_unit_id, -1);
    EXPECT_EQ(unit.program_list_id, 0);
    EXPECT_EQ(ToUtf8(unit.name), "Root");
    ASSERT_EQ(Call(units)->get_program_list_count(units), 1);
    v3_program_list_info list{};
    ASSERT_EQ(Call(units)->get_program_list_info(units, 0, &list), V3_OK);
    EXPECT_EQ(list.id, 0);
    EXPECT_EQ(list.programCount, 128);
    EXPECT_EQ(ToUtf8(list.name), "Bank");
    // Host program i is the i-th engine program that is no separator (engine entry 2 is "-").
    const std::pair<int, const char*> names[] = {{0, "B1 P000"},  {1, "B1 P001"}, {2, "B1 P003"},
                                                 {98, "B1 P099"}, {99, "<free>"}, {127, "<free>"}};
    // Host program 98 is engine entry 99, the last with a name of its own. Host program 99 already
    // reads entry 100, an empty slot, and 127 reads entry 128.
    for (const auto& n : names) {
        v3_str_128 name{};
        ASSERT_EQ(Call(units)->get_program_name(units, 0, n.first, name), V3_OK);
        EXPECT_EQ(ToUtf8(name), n.second) << n.first;
    }
    Unref(units);
}

// Covers the choice of bank at start: the default bank if it is there, otherwise the first of the
// table, otherwise none. A program is loaded in each of these cases, even without a bank.
TEST_F(Tessivo, StartsWithTheDefaultBankAndItsFirstProgram)
{
    struct Case {
        const char* what;
        std::vector<std::string> banks;
        std::vector<std::string> registered;   // SetBankName calls in order
        std::string selected;   // LoadPatchDir call, "" for none
        std::string program;   // LoadProgram call
    };
    // The registered order is not alphabetical: banks whose names begin with Velmora come before
    // the others, so Velmora Bass gets index 0 ahead of Drums or Pads.
    const Case cases[] = {
        {"default present",
         {"Velmora Effect", "Velmora Bass", "Drums"},
         {"SetBankName 0 Velmora Bass", "SetBankName 1 Velmora Effect", "SetBankName 2 Drums"},
         "LoadPatchDir 1 Velmora Effect",
         "LoadProgram 1 0"},
        {"default absent: the first bank under its own name",
         {"Pads", "Velmora Bass"},
         {"SetBankName 0 Velmora Bass", "SetBankName 1 Pads"},
         "LoadPatchDir 0 Velmora Bass",
         "LoadProgram 0 0"},
        {"no banks", {}, {}, "", "LoadProgram 0 0"},
    };
    // Done once, outside the loop, because the link to the engine library can be made only once in
    // a data folder.
    InstallEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& b : c.banks) AddBank(b);
        J().Reset();
        Create();
        std::vector<std::string> registered;
        // Other calls stand between the registrations in the journal, so they are filtered out and
        // only the order of the bank names is compared.
        for (const std::string& call : J().calls)
            if (call.compare(0, 12, "SetBankName ") == 0) registered.push_back(call);
        EXPECT_EQ(registered, c.registered);
        EXPECT_EQ(J().Last("LoadPatchDir"), c.selected);
        EXPECT_EQ(J().Count("LoadPatchDir"), c.selected.empty() ? 0 : 1);
        EXPECT_EQ(J().Last("LoadProgram"), c.program);
        EXPECT_TRUE(J().Has("SetHostName Velmora VST3 Test Host"));
        // The version text is empty but still passed on, so the journal line ends with the space
        // after the call's name. Has compares whole lines, which makes that space count.
        EXPECT_TRUE(J().Has("SetHostVersion "));
        // Parameter 0 holds the program and not the bank: it is 0 even where bank 1 was selected.
        EXPECT_EQ(plugin.paramValue(0), 0.0);
        plugin.destroy();
        // rmdir removes the empty bank folder, so that the next case starts from a table with only
        // its own banks.
        for (const std::string& b : c.banks) rmdir((data + "/Patches/" + b).c_str());
    }
}

// A bank chosen in the engine's editor: the engine reads the bank's names and reports the
// shown patch to the host (program, values, display update). The host is told that program
// list 0 changed in all its programs, after the list holds the new names and before the
// restart, and when it asks again it gets the new bank's names, all read from the engine at once.
TEST_F(Tessivo, ABankChangeIsAnnouncedAsAChangedProgramListWithTheNewNames)
{
    InstallStandard();
    Create();
    EXPECT_EQ(plugin.programNames().at(0).name, "B1 P000");   // the default bank
    ComponentHandler* handler = plugin.handler();
    handler->records.clear();
    // The test plays the part of the engine's editor: it gets the engine from the shell, switches
    // the bank directly, and then sends the reports itself.
    KSynth_Interface* engine = Server()->GetSynth();
    ASSERT_NE(engine, nullptr);
    engine->LoadPatchDir(2, "Drums");
    Server()->ForceProgramChange(0, 0);
    // The counters are cleared after the program report, so they hold only the reads that the
    // display update causes.
    J().programNameReads = 0;
    J().programListReads = 0;
    Server()->UpdateDisplay();
    // The 128 names come from one engine read, not one (and a walk over the list) per name.
    EXPECT_EQ(J().programListReads.load(), 1);
    EXPECT_EQ(J().programNameReads.load(), 0);

    int list = -1, restart = -1;
    for (size_t i = 0; i < handler->records.size(); ++i) {
        const HandlerRecord& r = handler->records[i];
        if (r.kind == HandlerRecord::ProgramListChange) {
            EXPECT_EQ(r.id, 0u);
            // The value -1 stands for all programs of the list instead of a single one.
            EXPECT_EQ(r.value, -1.0);
            EXPECT_EQ(list, -1) << "announced once";
            list = int(i);
        }
        if (r.kind == HandlerRecord::Restart) restart = int(i);
    }
    ASSERT_GE(list, 0) << "notifyProgramListChange(0, -1) was not sent";
    // Also fails if no restart was recorded, because its index would still be -1 while the list's
    // index is at least 0.
    EXPECT_LT(list, restart) << "the program list is announced before the restart";
    const std::vector<Plugin::ProgramName> names = plugin.programNames();
    ASSERT_EQ(names.size(), 128u);
    EXPECT_EQ(names[0].name, "B2 P000");
    EXPECT_EQ(names[2].name, "B2 P003");   // engine entry 2 is a separator
    EXPECT_EQ(plugin.paramString(0, 0.0), "B2 P000");
    // The value 2/127 is host program 2, which skips the separator and reads engine entry 3.
    EXPECT_EQ(plugin.paramString(0, 2.0 / 127.0), "B2 P003");
}

// Parameter 0 is a program number divided by 127. A set value is turned back into a number, and
// the engine is asked to load only when that number differs from the current one.
TEST_F(Tessivo, ProgramChangeLoadsOnceAndIsReportedBack)
{
    InstallStandard();
    Create();
    ComponentHandler* handler = plugin.handler();
    handler->records.clear();
    J().Reset();
    // Program 0 counts as loaded right after start-up.
    EXPECT_TRUE(SetParam(0, 0.0));
    // If the start-up program were not remembered, a host that writes back the value it just read
    // would cause a second load.
    EXPECT_EQ(J().Count("LoadProgram"), 0);

    EXPECT_TRUE(SetParam(0, 5.0 / 127.0));
    // Comparing the whole list shows that the change makes no other engine call. The bank is 1,
    // the default chosen at start.
    EXPECT_EQ(J().calls, std::vector<std::string>{"LoadProgram 1 5"});
    EXPECT_NEAR(plugin.paramValue(0), 5.0 / 127.0, 1e-12);
    // The engine's report reaches the parameters, but nothing goes back to the host from
    // inside its own call: no edit, and the restart and program-list notices wait for the
    // editor's timer (there is no editor here).
    EXPECT_TRUE(handler->records.empty()) << Describe(handler->records.front());
    // Program 5 has a level of 0.3 + 0.05 * 5 = 0.55, so the engine's edits have already arrived
    // when the set call returns.
    EXPECT_NEAR(plugin.paramValue(1), 0.3 + 0.05 * 5, 1e-6);   // the new patch's level

    // The same program again, or a value that rounds to it, loads nothing.
    EXPECT_TRUE(SetParam(0, 5.0 / 127.0));
    // 5.3 rounds to 5, the program that is already loaded.
    EXPECT_TRUE(SetParam(0, 5.3 / 127.0));
    EXPECT_EQ(J().Count("LoadProgram"), 1);
    EXPECT_TRUE(SetParam(0, 1.0));
    // The full value is the last program, 127. It is an empty slot in the engine, but the load is
    // still requested.
    EXPECT_EQ(J().Last("LoadProgram"), "LoadProgram 1 127");

    // An empty slot: the engine reports no program, yet the way back is open.
    J().Reset();
    EXPECT_TRUE(SetParam(0, 100.0 / 127.0));
    EXPECT_TRUE(SetParam(0, 100.0 / 127.0));
    EXPECT_TRUE(SetParam(0, 5.0 / 127.0));
    // The first request for 100 loads, the second does not, and 5 loads again. The plug-in
    // therefore has to remember the requested program even though the engine reported none;
    // relying on the report would leave an older program as the current one.
    EXPECT_EQ(J().calls, (std::vector<std::string>{"LoadProgram 1 100", "LoadProgram 1 5"}));
}

TEST_F(Tessivo, HostParametersReachTheEngine)
{
    InstallStandard();
    Create();
    std::string error;
    ASSERT_TRUE(plugin.start(kRate, 256, error)) << error;
    // Drops what creation and start wrote, so the lists below hold only the calls made by the
    // parameters.
    J().Reset();
    EXPECT_TRUE(SetParam(3, 0.25));
    // Engine indices start at 0 while their parameter ids start at 1, so id 3 is engine index 2.
    EXPECT_EQ(J().calls, std::vector<std::string>{"SetParameter 2 0.25"});
    // Controller parameters do not reach the engine from the controller side.
    EXPECT_TRUE(SetParam(129 + 7, 0.5));
    EXPECT_EQ(J().calls.size(), 1u);

    // In a process call only the last point of a queue counts; program changes and unknown ids
    // are left alone.
    J().Reset();
    ProcessCall call;
    // Id 5 has two points, and only 0.7 at offset 10 may arrive, as engine index 4. Id 0 would be
    // a program change, and 5000 lies beyond the last id, 2208.
    call.changes = {{5, {0, 0.1}}, {5, {10, 0.7}}, {0, {0, 0.5}}, {5000, {0, 0.5}}};
    EXPECT_EQ(Process(call), V3_OK);
    EXPECT_EQ(J().calls, std::vector<std::string>{"SetParameter 4 0.7"});
}

// Controller parameters carry values from 0 to 1, which the plug-in turns into MIDI bytes. The
// status byte joins the message type with the channel: 0xE3 is pitch bend on channel 3.
TEST_F(Tessivo, ControllerParametersBecomeMidiMessages)
{
    InstallStandard();
    Create();
    std::string error;
    ASSERT_TRUE(plugin.start(kRate, 256, error)) << error;
    J().Reset();
    // Pitch bend of channel 3 at full scale, channel pressure of channel 0, controller 7 of
    // channel 2, and a note; one call later they are all in the engine's block.
    ProcessCall call;
    // The ids work out as 648 for the bend, 257 for the pressure and 396 for controller 7.
    call.changes = {{129 + 3 * 130 + 129, {0, 1.0}}, {129 + 128, {0, 0.5}}, {129 + 2 * 130 + 7, {0, 1.0}}};
    call.events = {NoteOn(60, 0, 1.0f)};
    ASSERT_EQ(Process(call), V3_OK);
    // The same object is sent again with its changes and its note, which is why the expected list
    // holds the four messages twice.
    ASSERT_EQ(Process(call), V3_OK);
    std::vector<std::vector<int>> got;
    for (const FakeMidi& m : J().midi) got.push_back({m.status, m.data1, m.data2});
    // Pitch bend has 14 bits, so full scale is 0x7F in both data bytes. Pressure 0.5 gives 63.5,
    // cut to 63, and has no second data byte. The controllers come before the note although all of
    // them are at offset 0.
    const std::vector<std::vector<int>> want = {{0xE3, 0x7F, 0x7F}, {0xD0, 63, 0}, {0xB2, 7, 127}, {0x90, 60, 127},
                                                {0xE3, 0x7F, 0x7F}, {0xD0, 63, 0}, {0xB2, 7, 127}, {0x90, 60, 127}};
    EXPECT_EQ(got, want);
}

TEST_F(Tessivo, MapsMidiControllersToTheirParameters)
{
    InstallStandard();
    Create();
    v3_midi_mapping** mapping = nullptr;
    ASSERT_EQ(Query(plugin.controller(), v3_midi_mapping_iid, reinterpret_cast<void**>(&mapping)), V3_OK);
    struct Case {
        int32_t bus;
        int16_t channel, cc;
        bool found;
        uint32_t id;
    };
    // The id is 129 + 130 * channel + controller: channel 2 with controller 7 gives 396. The
    // refused cases step just outside each range: bus 1, controllers 130 and -1, channel 16.
    const Case cases[] = {
        {0, 2, 7, true, 396}, {0, 0, 0, true, 129},  {0, 15, 129, true, 2208}, {0, 0, 128, true, 257},
        {1, 2, 7, false, 0},  {0, 0, 130, false, 0}, {0, 0, -1, false, 0},     {0, 16, 7, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t id = 0xDEADu;
        v3_result r = Call(mapping)->get_midi_controller_assignment(mapping, c.bus, c.channel, c.cc, &id);
        EXPECT_EQ(r, c.found ? V3_TRUE : V3_FALSE) << c.bus << " " << c.channel << " " << c.cc;
        // After a refusal the id is left unchecked, as only the result code counts then.
        if (c.found) {
            EXPECT_EQ(id, c.id);
        }
    }
    // Each successful Query adds a reference, and this one has to be returned before the plug-in
    // is destroyed.
    Unref(mapping);
    v3_midi_learn_cpp** learn = nullptr;
    ASSERT_EQ(Query(plugin.controller(), v3_midi_learn_iid, reinterpret_cast<void**>(&learn)), V3_OK);
    EXPECT_EQ((*learn)->learn.on_live_midi_controller_input(learn, 0, 0, 7), V3_FALSE);
    Unref(learn);
}

// Hosts turn values into text and back, for instance when a user types one. The text may round the
// value, but reading it back and printing it again must give the same text.
TEST_F(Tessivo, ParameterValuesSurviveTheirTexts)
{
    InstallStandard();
    Create();
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> any(0.0, 1.0);
    // One id or more from each group: the program, the first, a middle and the last engine
    // parameter, and the first and last controller parameter.
    for (uint32_t id : {0u, 1u, 64u, 128u, 129u, 2208u}) {
        SCOPED_TRACE(id);
        std::vector<double> values = {0.0, 1.0, 0.5, 1.0 / 127.0, 100.0 / 127.0};
        for (int i = 0; i < 40; ++i) values.push_back(any(rng));
        for (double v : values) {
            std::string text = plugin.paramString(id, v);
            ASSERT_FALSE(text.empty()) << v;
            double back = -1.0;
            ASSERT_TRUE(plugin.paramFromString(id, text, back)) << text;
            EXPECT_EQ(plugin.paramString(id, back), text);
            // A program may move by at most half a step of 1/127. The other parameters may be off
            // by 5e-5, half a unit in the fourth decimal.
            EXPECT_NEAR(back, v, id == 0 ? 0.5 / 127.0 : 5e-5) << text;
        }
    }
    // Program names that repeat are told apart by their number.
    EXPECT_EQ(plugin.paramString(0, 2.0 / 127.0), "B1 P003");
    // Value 100/127 is host program 100, and its text counts from 1. Without that number the text
    // could not be turned back into one program.
    EXPECT_EQ(plugin.paramString(0, 100.0 / 127.0), "<free> (101)");
    double v = 0.0;
    // The bare name belongs to many slots, so it gives no value instead of the first match.
    EXPECT_FALSE(plugin.paramFromString(0, "<free>", v));
    EXPECT_FALSE(plugin.paramFromString(1, "loud", v));
}

TEST_F(Tessivo, BusArrangementsOtherThanStereoAreRefused)
{
    InstallStandard();
    Create();
    const uint64_t mono = V3_SPEAKER_M;
    const uint64_t surroundPair = V3_SPEAKER_LS | V3_SPEAKER_RS;
    struct Case {
        const char* what;
        std::vector<uint64_t> ins, outs;
        v3_result result;
        uint64_t main, side, out;   // arrangements afterwards
    };
    // The cases run in order on one plug-in, and an accepted arrangement stays in force. The
    // return to stereo is needed because the refused cases after it expect stereo to be unchanged.
    // The second case shows that a different pair of speakers is accepted, while a single speaker
    // or a wrong number of busses is not.
    const Case cases[] = {
        {"stereo everywhere", {kStereo, kStereo}, {kStereo}, V3_TRUE, kStereo, kStereo, kStereo},
        {"another pair of speakers",
         {surroundPair, kStereo},
         {surroundPair},
         V3_TRUE,
         surroundPair,
         kStereo,
         surroundPair},
        {"back to stereo", {kStereo, kStereo}, {kStereo}, V3_TRUE, kStereo, kStereo, kStereo},
        {"mono main input", {mono, kStereo}, {kStereo}, V3_FALSE, kStereo, kStereo, kStereo},
        {"mono side chain", {kStereo, mono}, {kStereo}, V3_FALSE, kStereo, kStereo, kStereo},
        {"mono output", {kStereo, kStereo}, {mono}, V3_FALSE, kStereo, kStereo, kStereo},
        {"two outputs", {kStereo, kStereo}, {kStereo, kStereo}, V3_FALSE, kStereo, kStereo, kStereo},
        {"one input", {kStereo}, {kStereo}, V3_FALSE, kStereo, kStereo, kStereo},
        {"no busses", {}, {}, V3_FALSE, kStereo, kStereo, kStereo},
    };
    v3_audio_processor** proc = plugin.processor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call takes pointers to writable data, so it gets copies and the table of cases stays
        // constant.
        std::vector<uint64_t> ins = c.ins, outs = c.outs;
        EXPECT_EQ(
            Call(proc)->set_bus_arrangements(proc, ins.data(), (int32_t)ins.size(), outs.data(), (int32_t)outs.size()),
            c.result);
        uint64_t arr = 0;
        ASSERT_EQ(Call(proc)->get_bus_arrangement(proc, V3_INPUT, 0, &arr), V3_OK);
        EXPECT_EQ(arr, c.main);
        ASSERT_EQ(Call(proc)->get_bus_arrangement(proc, V3_INPUT, 1, &arr), V3_OK);
        EXPECT_EQ(arr, c.side);
        ASSERT_EQ(Call(proc)->get_bus_arrangement(proc, V3_OUTPUT, 0, &arr), V3_OK);
        EXPECT_EQ(arr, c.out);
        // Whatever was proposed, the number of busses stays at two inputs and one output.
        EXPECT_EQ(plugin.busses(V3_AUDIO, V3_INPUT).size(), 2u);
        EXPECT_EQ(plugin.busses(V3_AUDIO, V3_OUTPUT).size(), 1u);
    }
}

// Every interface of the object, with its FUnknown identity.
const uint8_t* const kInterfaces[] = {
    v3_funknown_iid,        v3_plugin_base_iid,      v3_component_iid,        v3_audio_processor_iid,
    v3_edit_controller_iid, v3_connection_point_iid, v3_unit_information_iid, v3_process_context_requirements_iid,
    v3_midi_mapping_iid,    v3_midi_learn_iid,
};

// Checks that all interfaces belong to one object with one reference count. Even rounds use an
// object that was never initialised, odd rounds one with a live engine that is released without a
// terminate call.
TEST_F(Tessivo, AnswersEveryInterfaceAndReleasesInAnyOrder)
{
    InstallStandard();
    v3_plugin_factory** f = s_module->factory();
    std::mt19937 rng(5);
    for (int round = 0; round < 8; ++round) {
        void* comp = nullptr;
        ASSERT_EQ(Call(f)->create_instance(f, s_module->classes()[0].cid, v3_component_iid, &comp), V3_OK);
        HostRef<HostApplication> app(new HostApplication());
        HostRef<ComponentHandler> handler(new ComponentHandler());
        if (round % 2) {
            // Initialised (an engine is made) and given a handler, but never terminated.
            ASSERT_EQ(v3_cpp_obj_initialize(static_cast<v3_component**>(comp), app->unknown()), V3_OK);
            v3_edit_controller** ctrl = nullptr;
            ASSERT_EQ(Query(comp, v3_edit_controller_iid, reinterpret_cast<void**>(&ctrl)), V3_OK);
            Call(ctrl)->set_component_handler(ctrl, handler->handler());
            // Returned at once, so that the tally in refs accounts for each reference the test
            // holds.
            Unref(ctrl);
            EXPECT_EQ(J().liveEngines, 1);
        }
        // The reference from create_instance is the first entry. The identity and three references
        // for each of the ten interfaces follow, which makes 32.
        std::vector<void*> refs{comp};
        void* identity = nullptr;
        ASSERT_EQ(Query(comp, v3_funknown_iid, &identity), V3_OK);
        refs.push_back(identity);
        for (const uint8_t* iid : kInterfaces) {
            void* obj = nullptr;
            ASSERT_EQ(Query(comp, iid, &obj), V3_OK);
            ASSERT_NE(obj, nullptr);
            refs.push_back(obj);
            void* unk = nullptr;
            ASSERT_EQ(Query(obj, v3_funknown_iid, &unk), V3_OK);
            // By the COM rule, asking any interface for FUnknown gives the same pointer, which is
            // how a host can tell that two interfaces belong to one object.
            EXPECT_EQ(unk, identity);
            refs.push_back(unk);
            void* self = nullptr;
            ASSERT_EQ(Query(obj, iid, &self), V3_OK);
            EXPECT_EQ(self, obj);
            refs.push_back(self);
        }
        for (const uint8_t* absent : {v3_plugin_view_iid, v3_program_list_data_iid, v3_bstream_iid}) {
            // Starts as a non-null value, so the check below proves that a refused query sets the
            // pointer to null.
            void* obj = reinterpret_cast<void*>(1);
            EXPECT_EQ(Query(comp, absent, &obj), V3_NO_INTERFACE);
            EXPECT_EQ(obj, nullptr);
        }
        // A random order means that the last reference may belong to any of the interfaces, and
        // releasing it there must still destroy the whole object.
        std::shuffle(refs.begin(), refs.end(), rng);
        // Each release returns the references that are left, 31 down to 0. A separate count for
        // one interface would break the sequence.
        for (size_t k = 0; k < refs.size(); ++k) EXPECT_EQ(Unref(refs[k]), (uint32_t)(refs.size() - 1 - k));
        EXPECT_EQ(J().liveEngines, 0);
        // Only the test's own references remain, so the destroyed plug-in has given back both host
        // objects.
        EXPECT_EQ(app->refCount(), 1u);
        EXPECT_EQ(handler->refCount(), 1u);
    }
}

// Takes one object through initialise, activate and terminate three times. State left over from a
// cycle would show up in the engine counts, the bus counts or the host's reference count of the
// next.
TEST_F(Tessivo, LifeCycleRepeatsInAnyLegalOrder)
{
    InstallStandard();
    v3_plugin_factory** f = s_module->factory();
    void* obj = nullptr;
    ASSERT_EQ(Call(f)->create_instance(f, s_module->classes()[0].cid, v3_component_iid, &obj), V3_OK);
    auto comp = static_cast<v3_component**>(obj);
    v3_audio_processor** proc = nullptr;
    ASSERT_EQ(Query(comp, v3_audio_processor_iid, reinterpret_cast<void**>(&proc)), V3_OK);
    HostRef<HostApplication> app(new HostApplication());
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        // Clears the calls of the previous cycle, so the totals below apply to one cycle.
        J().Reset();
        ASSERT_EQ(v3_cpp_obj_initialize(comp, app->unknown()), V3_OK);
        EXPECT_NE(v3_cpp_obj_initialize(comp, app->unknown()), V3_OK);   // already initialised
        EXPECT_EQ(J().liveEngines, 1);
        EXPECT_EQ(Call(comp)->get_bus_count(comp, V3_AUDIO, V3_INPUT), 2);
        // Activation and processing switched in the orders hosts use.
        EXPECT_EQ(Call(proc)->set_processing(proc, 0), V3_OK);
        EXPECT_EQ(Call(comp)->set_active(comp, 1), V3_OK);
        EXPECT_EQ(Call(proc)->set_processing(proc, 1), V3_OK);
        EXPECT_EQ(Call(proc)->set_processing(proc, 0), V3_OK);
        EXPECT_EQ(Call(comp)->set_active(comp, 0), V3_OK);
        EXPECT_EQ(Call(comp)->set_active(comp, 1), V3_OK);
        EXPECT_EQ(Call(comp)->set_active(comp, 1), V3_OK);
        EXPECT_EQ(Call(comp)->set_active(comp, 0), V3_OK);
        // The totals equal the three activations and two deactivations above, including the
        // repeated activation. Switching the processing state adds none.
        EXPECT_EQ(J().Count("Resume"), 3);
        EXPECT_EQ(J().Count("Suspend"), 2);
        EXPECT_EQ(v3_cpp_obj_terminate(comp), V3_OK);
        EXPECT_EQ(J().liveEngines, 0);
        EXPECT_EQ(J().Count("Destroy"), 1);
        // The object outlives terminate and still answers calls, but offers no busses until it is
        // initialised again.
        EXPECT_EQ(Call(comp)->get_bus_count(comp, V3_AUDIO, V3_INPUT), 0);
        EXPECT_EQ(v3_cpp_obj_terminate(comp), V3_OK);   // a second terminate is harmless
        EXPECT_EQ(app->refCount(), 1u);
    }
    Unref(proc);
    // A result of 0 shows that the three cycles left no extra reference to the plug-in behind.
    EXPECT_EQ(Unref(comp), 0u);
}

// Calls the shell directly, as the engine does, and checks what reaches the host or comes back to
// the engine.
TEST_F(Tessivo, ServesTheEngineAsItsHost)
{
    InstallStandard();
    Create();
    KServer_Interface* server = Server();
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(server->GetPluginType(), "VST3-Plugin");
    EXPECT_NE(server->GetSynth(), nullptr);
    EXPECT_STREQ(server->GetBankName(1), "Velmora Effect");
    EXPECT_STREQ(server->GetBankName(3), "Extra \x03");
    // An index past the table or below zero gives an empty string and not null, so the caller can
    // use the result as text.
    EXPECT_STREQ(server->GetBankName(4), "");
    EXPECT_STREQ(server->GetBankName(-1), "");

    // Edits reach the host with parameter id index + 1; indices outside 0 .. 127 nowhere.
    ComponentHandler* handler = plugin.handler();
    handler->records.clear();
    server->BeginEdit(5);
    server->PerformEdit(5, 0.25f);
    server->EndEdit(5);
    server->PerformEdit(128, 0.5f);
    server->PerformEdit(-1, 0.5f);
    // Five edit calls were made with valid and invalid indices, but only the three for index 5 may
    // leave a record. Index 128 would otherwise land on id 129, the first controller parameter.
    ASSERT_EQ(handler->records.size(), 3u);
    EXPECT_EQ(handler->records[0].kind, HandlerRecord::Begin);
    EXPECT_EQ(handler->records[1].kind, HandlerRecord::Perform);
    EXPECT_EQ(handler->records[1].id, 6u);
    EXPECT_EQ(handler->records[1].value, 0.25);
    EXPECT_EQ(handler->records[2].kind, HandlerRecord::End);
    EXPECT_EQ(handler->records[2].id, 6u);

    // Update and bank requests: one at a time, collected by the editor's idle loop.
    EXPECT_EQ(server->GetUpdateRequest(), 0);
    server->InitiateBankUpdate("");
    // Reading a request does not clear it, so the idle loop may see the same one repeatedly.
    EXPECT_EQ(server->GetUpdateRequest(), 3);
    EXPECT_EQ(server->GetUpdateRequest(), 3);
    // The pending bank request has already been collected, so this check must not replace it.
    server->InitiateUpdateCheck(true);
    EXPECT_EQ(server->GetUpdateRequest(), 3);
    // Ends the collected request, after which the shell reports 0 and accepts a new one.
    server->InitiateUpdate(true);
    EXPECT_EQ(server->GetUpdateRequest(), 0);
    server->InitiateUpdateCheck(true);
    server->InitiateUpdateCheck(false);   // a newer request replaces one not yet collected
    EXPECT_EQ(server->GetUpdateRequest(), 1);
    server->InitiateUpdate(false);

    // A new bank folder appears and is selected by name after a rescan.
    AddBank("Velmora Keys");
    J().Reset();
    // The new bank sorts between Velmora Bass and Velmora Effect and takes index 1, which moves
    // Velmora Effect to 2. All names must therefore be registered again before the selection by
    // index, or the engine would pair the index with an old name.
    server->LoadPatchDir("Velmora Keys");
    EXPECT_EQ(J().calls,
              (std::vector<std::string>{"SetBankName 0 Velmora Bass", "SetBankName 1 Velmora Keys",
                                        "SetBankName 2 Velmora Effect", "SetBankName 3 Drums",
                                        "SetBankName 4 Extra \x03", "LoadPatchDir 1 Velmora Keys"}));
    J().Reset();
    server->SetBankUpdate(0, "list");
    // The index and the text pass through to the engine unchanged, and nothing else is called.
    EXPECT_EQ(J().calls, std::vector<std::string>{"SetBankUpdate 0 list"});
}

}   // namespace tessivo_test
