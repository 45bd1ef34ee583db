// The Aurelith unit itself (VelmoraAU, linked into this program) on the stand-in engine
// library, which a test installs (as a symbolic link) into a temporary data folder that
// XDG_DATA_HOME points at: properties, parameters and the echo flag, notifications, state,
// editor registration and the render call's edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AurelithPlugin.h"
#include "FakeEngine.h"
#include "IPluginEditor.h"
#include "PluginEditorRegistry.h"
#include "TestSupport.h"

namespace {

using ausdk::AUClassInfo;

// An editor as the editor view would hand it in: registered while it lives.
class TestEditor : public IPluginEditor {
public:
    explicit TestEditor(bool registered = true)
    {
        if (registered) RegisterPluginEditor(this);
    }
    ~TestEditor() override { UnregisterPluginEditor(this); }
    void DetachServer() override { ++detached; }
    void SetInstallBankName(const char* name) override
    {
        bank = name ? name : "(null)";
        ++installs;
    }
    // The rest of the editor's table does nothing here.
    KGUI* Open(int, int, void*) override { return nullptr; }
    void Reserved() override {}
    void Start(int, int, void*) override {}
    void Idle() override {}
    bool IsDirty() override { return false; }
    void Close() override {}
    void FlushDirtyRects() override {}
    void Paint(void*, int, int, int, int) override {}
    int GetXRes() override { return 0; }
    int GetYRes() override { return 0; }
    int GetScale() override { return 256; }
    bool GetRetina() override { return false; }
    uint32_t* GetPixels(int, int) override { return nullptr; }
    void Mouse(uint32_t, int, int, uint32_t) override {}
    int Key(uint32_t, int) override { return 0; }
    void SetModifiers(int) override {}
    void SetAppInvalidateCallback(AppInvalidateCallbackFn) override {}
    void SetAppCreateMenu(AppCreateMenuFn) override {}
    void SetAppDestroyMenu(AppDestroyMenuFn) override {}
    void SetAppAddMenuItem(AppAddMenuItemFn) override {}
    void SetAppShowMenu(AppShowMenuFn) override {}
    void SetAppAddMenu(AppAddMenuFn) override {}
    void SetAppClientToScreen(AppClientToScreenFn) override {}
    void SetAppScreenToClient(AppScreenToClientFn) override {}
    void SetAppSetMenuItem(AppSetMenuItemFn) override {}
    void SetAppClearMenu(AppClearMenuFn) override {}
    void SetAppAlert(AppAlertFn) override {}
    void SetAppShowCursor(AppShowCursorFn) override {}
    void SetAppOpenFileDialog(AppOpenFileDialogFn) override {}
    void SetAppSaveFileDialog(AppSaveFileDialogFn) override {}
    void SetAppAboutDialog(AppAboutDialogFn) override {}
    void SetAppDialogGetString(AppDialogGetStringFn) override {}
    void SetAppDialogProperties(AppDialogPropertiesFn) override {}
    void SetAppDialogSize(AppDialogSizeFn) override {}
    void SetAppUpdateCheck(AppUpdateCheckFn) override {}
    void SetAppBankInstall(AppBankInstallFn) override {}
    void SetAppResize(AppResizeFn) override {}
    void SetAppGetPixelSize(AppGetPixelSizeFn) override {}
    void AnswerForm(int) override {}
    void AnswerChoice(int) override {}
    void AnswerFileDialog(int, const char*) override {}
    bool FileDialogPending() override { return false; }
    int detached = 0, installs = 0;
    std::string bank;
};

struct Recorder {
    std::vector<std::string> lines;
    // Parameter events only (property changes are announced through the same listeners).
    static void Event(void* user, const AudioUnitEvent* e, AudioUnitParameterValue v)
    {
        if (e->mEventType == kAudioUnitEvent_PropertyChange) return;
        char line[64];
        std::snprintf(line, sizeof line, "%u %u %.3f", e->mEventType, e->mID, double(v));
        static_cast<Recorder*>(user)->lines.push_back(line);
    }
};

class Aurelith : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_fake = dlopen(FAKE_ENGINE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_fake, nullptr) << dlerror();
        auto journal = reinterpret_cast<FakeEngineJournalProc>(dlsym(s_fake, "FakeEngineJournalOf"));
        ASSERT_NE(journal, nullptr);
        s_journal = journal();
    }
    static void TearDownTestSuite()
    {
        if (s_fake) dlclose(s_fake);
        s_fake = nullptr;
    }
    void SetUp() override
    {
        data = dir.path() + "/Velmora/Aurelith";
        for (const std::string& p : {dir.path() + "/Velmora", data, data + "/Patches"}) mkdir(p.c_str(), 0755);
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        J().Reset();
    }
    void TearDown() override
    {
        unit.reset();
        unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(J().liveEngines, 0) << "an engine outlived its unit";
        EXPECT_EQ(J().liveStorages, 0) << "a storage block was not freed";
    }
    static FakeEngineJournal& J() { return *s_journal; }

    // Engine and the banks Velmora Bass, Velmora Effect and Drums (in this table order).
    void Install()
    {
        mkdir((data + "/Mervane.framework").c_str(), 0755);
        ASSERT_EQ(symlink(FAKE_ENGINE, (data + "/Mervane.framework/Mervane").c_str()), 0);
        for (const char* b : {"Velmora Effect", "Velmora Bass", "Drums"}) mkdir((data + "/Patches/" + b).c_str(), 0755);
    }
    VelmoraAU& Make()
    {
        unit.reset(new VelmoraAU(nullptr));
        return *unit;
    }
    OSStatus Set(AudioUnitPropertyID id, const void* data, uint32_t size)
    {
        return unit->DispatchSetProperty(id, kAudioUnitScope_Global, 0, data, size);
    }
    template <class T>
    OSStatus Get(AudioUnitPropertyID id, T& value, AudioUnitScope scope = kAudioUnitScope_Global)
    {
        uint32_t size = sizeof(T);
        return unit->DispatchGetProperty(id, scope, 0, &value, &size);
    }
    std::vector<uint8_t> Save()
    {
        AUClassInfo s;
        EXPECT_EQ(unit->SaveState(s), noErr);
        return s.Serialise();
    }
    OSStatus Restore(const AUClassInfo& s)
    {
        const std::vector<uint8_t> image = s.Serialise();
        return Set(kAudioUnitProperty_ClassInfo, image.data(), uint32_t(image.size()));
    }
    static AUClassInfo Pres(const std::string& bank, size_t size = kPresSize)
    {
        std::vector<uint8_t> pres(size, 0);
        if (size > 4) std::memcpy(pres.data() + 4, bank.data(), std::min(bank.size(), size - 4));
        AUClassInfo s;
        s.Set("PRES", pres);
        return s;
    }

    testsupport::TempDir dir;
    std::string data;
    std::unique_ptr<VelmoraAU> unit;
    static void* s_fake;
    static FakeEngineJournal* s_journal;
};

void* Aurelith::s_fake = nullptr;
FakeEngineJournal* Aurelith::s_journal = nullptr;

TEST_F(Aurelith, StartsOnVelmoraBassOnlyWhenItIsInstalled)
{
    Install();
    Make();
    EXPECT_TRUE(J().Has("LoadPatchDir 0 Velmora Bass"));
    EXPECT_TRUE(J().Has("LoadProgram 0 0"));
    unit.reset();
    std::string bass = data + "/Patches/Velmora Bass";
    rmdir(bass.c_str());
    J().Reset();
    Make();
    EXPECT_EQ(J().Count("LoadPatchDir"), 0);
    EXPECT_EQ(J().Count("LoadProgram"), 0);
}

TEST_F(Aurelith, ServerPropertyAnswersTheUnitsEngine)
{
    Install();
    Make();
    KServer_Interface* server = nullptr;
    ASSERT_EQ(Get(VelmoraAU::kServerInterfaceProperty, server), noErr);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server, J().server);   // the one the engine was created with
    EXPECT_EQ(server->GetSynth(), unit->Synth());
    EXPECT_NE(server->GetSynth(), nullptr);
    EXPECT_EQ(server->GetPluginType(), nullptr);
    // Outside its bundle the unit finds no bundle to name for its view.
    AudioUnitCocoaViewInfo view;
    EXPECT_EQ(Get(kAudioUnitProperty_CocoaUI, view), fnfErr);
}

TEST_F(Aurelith, EditorPropertyTakesOnlyLiveEditorsOfEightBytes)
{
    Install();
    Make();
    TestEditor editor;
    TestEditor stranger(false);
    IPluginEditor* p = &editor;
    IPluginEditor* q = &stranger;
    struct Case {
        const void* data;
        uint32_t size;
        OSStatus result;
        IPluginEditor* kept;
    } cases[] = {
        {&q, 8, kAudioUnitErr_InvalidPropertyValue, nullptr},   // not made by this binary
        {&p, 4, kAudioUnitErr_InvalidPropertyValue, nullptr},   // wrong size
        {&p, 16, kAudioUnitErr_InvalidPropertyValue, nullptr}, {&p, 8, noErr, &editor},
        {&q, 8, kAudioUnitErr_InvalidPropertyValue, &editor},   // a refused value changes nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Set(VelmoraAU::kPluginEditorProperty, c.data, c.size), c.result) << c.size;
        EXPECT_EQ(unit->Editor(), c.kept);
    }
    // The property is not announced to hosts.
    uint32_t size = 0;
    Boolean writable = 0;
    EXPECT_EQ(
        unit->DispatchGetPropertyInfo(VelmoraAU::kPluginEditorProperty, kAudioUnitScope_Global, 0, &size, &writable),
        kAudioUnitErr_InvalidProperty);

    // With the editor the bank request reaches it; after EditorClosed nothing is asked for.
    unit->InitiateBankUpdate("Drums");
    EXPECT_EQ(editor.installs, 1);
    EXPECT_EQ(editor.bank, "Drums");
    EXPECT_EQ(unit->GetUpdateRequest(), kUpdateRequestBank);
    unit->InitiateUpdate(true);
    unit->EditorClosed();
    EXPECT_EQ(unit->Editor(), nullptr);
    unit->InitiateBankUpdate("Drums");
    EXPECT_EQ(editor.installs, 1);
    EXPECT_EQ(unit->GetUpdateRequest(), kUpdateRequestNone);

    // An editor destroyed without closing is never called again.
    {
        TestEditor brief;
        IPluginEditor* b = &brief;
        ASSERT_EQ(Set(VelmoraAU::kPluginEditorProperty, &b, 8), noErr);
    }
    unit->InitiateBankUpdate("");
    EXPECT_EQ(unit->GetUpdateRequest(), kUpdateRequestNone);
    // The destructor detaches a live editor.
    ASSERT_EQ(Set(VelmoraAU::kPluginEditorProperty, &p, 8), noErr);
    unit.reset();
    EXPECT_EQ(editor.detached, 1);
}

TEST_F(Aurelith, EditsDriveEchoFlagEngineAndEvents)
{
    Install();
    Make();
    Recorder rec;
    ASSERT_EQ(unit->AddEventListener(Recorder::Event, &rec), noErr);
    J().Reset();

    unit->BeginEdit(200);   // beyond the parameters: echo on, no event
    EXPECT_TRUE(unit->EchoFlag());
    EXPECT_TRUE(rec.lines.empty());
    unit->EndEdit(200);
    EXPECT_FALSE(unit->EchoFlag());
    EXPECT_TRUE(rec.lines.empty());

    unit->BeginEdit(7);
    // The host's echo during the drag is kept by the base and does not reach the engine.
    EXPECT_EQ(unit->SetParameter(7, kAudioUnitScope_Global, 0, 0.9f, 0), noErr);
    EXPECT_EQ(J().Count("SetParameter 7"), 0);
    EXPECT_FLOAT_EQ(unit->GlobalParameter(7), 0.9f);
    float v = 0;
    EXPECT_EQ(unit->GetParameter(7, kAudioUnitScope_Global, 0, v), noErr);
    EXPECT_FLOAT_EQ(v, 0.5f);   // reads answer the engine
    unit->PerformEdit(7, 0.25f);
    EXPECT_TRUE(J().Has("SetParameter 7 0.25"));
    EXPECT_TRUE(unit->EchoFlag());   // still dragging
    unit->EndEdit(7);
    EXPECT_FALSE(unit->EchoFlag());
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"1 7 0.500", "0 7 0.250", "2 7 0.250"}));

    // Without echo a host write reaches the engine, clamped; NaN is refused.
    EXPECT_EQ(unit->SetParameter(3, kAudioUnitScope_Global, 0, 1.5f, 0), noErr);
    EXPECT_TRUE(J().Has("SetParameter 3 1"));
    EXPECT_EQ(unit->SetParameter(3, kAudioUnitScope_Global, 0, NAN, 0), kAudio_ParamError);
    EXPECT_EQ(unit->SetParameter(128, kAudioUnitScope_Global, 0, 0.5f, 0), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit->SetParameter(3, kAudioUnitScope_Input, 0, 0.5f, 0), kAudioUnitErr_InvalidParameter);
}

// A listener runs without the unit's mutex: inside the value event of the user's edit a host
// thread saves the state (ClassInfo) and the save finishes. Yet a listener removed on another
// thread meanwhile is not called once its removal has returned: the removal waits for the
// event that is calling it, and a later event no longer calls it.
TEST_F(Aurelith, ListenersRunWithoutTheMutexAndStayRemovedOnceTheirRemovalReturns)
{
    Install();
    Make();
    struct Probe {
        VelmoraAU* unit = nullptr;
        int calls = 0;
        bool saved = false;
        bool removalWaited = false;   // the removal waited for the call in progress
        bool removedInCall = false;   // the removal returned while the call still ran
        std::atomic<bool> removed{false};
        std::thread saver, remover;

        static void Event(void* user, const AudioUnitEvent* e, AudioUnitParameterValue)
        {
            if (e->mEventType != kAudioUnitEvent_ParameterValueChange) return;
            Probe* p = static_cast<Probe*>(user);
            if (++p->calls > 1) return;
            auto done = std::make_shared<std::promise<bool>>();
            std::future<bool> save = done->get_future();
            p->saver = std::thread([p, done] {
                uint32_t size = 0;
                Boolean writable = 0;
                bool ok = p->unit->DispatchGetPropertyInfo(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                                           &size, &writable) == noErr;
                std::vector<uint8_t> image(size);
                ok = ok &&
                    p->unit->DispatchGetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, image.data(),
                                                 &size) == noErr;
                done->set_value(ok);
            });
            p->saved = save.wait_for(std::chrono::seconds(5)) == std::future_status::ready && save.get();
            p->remover = std::thread([p] {
                p->unit->RemoveEventListener(Event, p);
                p->removed = true;
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!p->removed && p->unit->ListenerRemovalsWaiting() == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            p->removalWaited = p->unit->ListenerRemovalsWaiting() == 1;
            p->removedInCall = p->removed;
        }
    } probe;
    probe.unit = unit.get();
    ASSERT_EQ(unit->AddEventListener(Probe::Event, &probe), noErr);
    unit->PerformEdit(7, 0.25f);
    if (probe.saver.joinable()) probe.saver.join();
    if (probe.remover.joinable()) probe.remover.join();
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.saved) << "the host thread's save did not finish inside the listener";
    EXPECT_TRUE(probe.removalWaited) << "the removal on another thread did not wait for the call";
    EXPECT_FALSE(probe.removedInCall);
    EXPECT_TRUE(probe.removed);
    unit->PerformEdit(7, 0.5f);
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(Aurelith, HostIdentifierAndBypassReachTheEngine)
{
    Install();
    Make();
    J().Reset();
    AUHostVersionIdentifier host = {"Some\x01Host", 0x03200000};   // 3.2.0
    ASSERT_EQ(Set(kAudioUnitProperty_AUHostIdentifier, &host, sizeof host), noErr);
    EXPECT_TRUE(J().Has("SetHostName Some?Host"));
    EXPECT_TRUE(J().Has("SetHostVersion 3.2"));

    // Bypass: every module is reset before the base bypasses (seen from the change notice).
    struct Seen {
        FakeEngineJournal* j;
        int suspendsAtNotice = -1;
    } seen{&J()};
    auto listener = [](void* ref, AudioComponentInstance, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
        Seen* s = static_cast<Seen*>(ref);
        s->suspendsAtNotice = s->j->Count("Suspend");
    };
    ASSERT_EQ(unit->AddPropertyListener(kAudioUnitProperty_BypassEffect, listener, &seen), noErr);
    // The host's run loop: the unit registers its timer there, fired here by hand. (It outlives
    // the unit, which takes the timer away as it closes.)
    struct Loop {
        void (*fire)(void*) = nullptr;
        void* user = nullptr;
    };
    static Loop loop;
    loop = Loop{};
    const AUHostRunLoop runLoop = {&loop, [](void*, int, void (*)(void*), void*) { return 0; },
                                   [](void* context, uint32_t, void (*fire)(void*), void* user) {
                                       *static_cast<Loop*>(context) = Loop{fire, user};
                                       return 0;
                                   },
                                   [](void* context, void*) { *static_cast<Loop*>(context) = Loop{}; }};
    ASSERT_EQ(Set(kAudioUnitProperty_HostRunLoop, &runLoop, sizeof runLoop), noErr);
    ASSERT_NE(loop.fire, nullptr);
    const uint32_t on = 1, off = 0;
    ASSERT_EQ(Set(kAudioUnitProperty_BypassEffect, &on, 4), noErr);
    // The notice of the host's own change comes after its call, from the shell's timer.
    EXPECT_EQ(seen.suspendsAtNotice, -1);
    loop.fire(loop.user);
    EXPECT_EQ(seen.suspendsAtNotice, 1);
    EXPECT_TRUE(unit->IsBypassed());
    ASSERT_EQ(Set(kAudioUnitProperty_BypassEffect, &off, 4), noErr);
    EXPECT_EQ(J().Last("Resume"), "Resume");
    EXPECT_FALSE(unit->IsBypassed());
    EXPECT_EQ(Set(kAudioUnitProperty_BypassEffect, &on, 2), kAudio_ParamError);
    EXPECT_EQ(J().Count("Suspend"), 1);
}

// A host's run loop whose timers the test fires by hand. Each addTimer and remove first runs
// the host's hook, if set (the host's other threads at work while it registers).
struct HandLoop {
    struct Timer {
        void (*fire)(void*);
        void* user;
        bool registered;
    };
    std::mutex lock;
    std::vector<Timer> timers;
    int adds = 0, removes = 0;
    std::function<void()> onAdd, onRemove;

    AUHostRunLoop Functions()
    {
        return {this, [](void*, int, void (*)(void*), void*) { return 0; },
                [](void* context, uint32_t, void (*fire)(void*), void* user) {
                    HandLoop* l = static_cast<HandLoop*>(context);
                    if (l->onAdd) l->onAdd();
                    std::lock_guard<std::mutex> hold(l->lock);
                    l->timers.push_back(Timer{fire, user, true});
                    ++l->adds;
                    return 0;
                },
                [](void* context, void* user) {
                    HandLoop* l = static_cast<HandLoop*>(context);
                    if (l->onRemove) l->onRemove();
                    std::lock_guard<std::mutex> hold(l->lock);
                    for (Timer& t : l->timers)
                        if (t.user == user) t.registered = false;
                    ++l->removes;
                }};
    }
    int Registered()
    {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const Timer& t : timers) n += t.registered;
        return n;
    }
    // Fires every timer it was ever given, removed ones too (a host late with a removal).
    void FireAll()
    {
        std::vector<Timer> all;
        {
            std::lock_guard<std::mutex> hold(lock);
            all = timers;
        }
        for (const Timer& t : all) t.fire(t.user);
    }
};

// Counts the notices of the bypass property (the host's own change: sent from the timer).
void CountNotice(void* count, AudioComponentInstance, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    ++*static_cast<int*>(count);
}

// A save of the unit's state (ClassInfo) on a thread of the host's own, waited for at most 5 s:
// true when it finished.
bool SaveFinishes(VelmoraAU* unit, std::vector<std::thread>& threads)
{
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> saved = done->get_future();
    threads.emplace_back([unit, done] {
        uint32_t size = 0;
        Boolean writable = 0;
        bool ok = unit->DispatchGetPropertyInfo(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &size,
                                                &writable) == noErr;
        std::vector<uint8_t> image(size);
        ok = ok &&
            unit->DispatchGetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, image.data(), &size) ==
                noErr;
        done->set_value(ok);
    });
    return saved.wait_for(std::chrono::seconds(5)) == std::future_status::ready && saved.get();
}

// A host whose run loop waits, inside addTimer and remove, for another of its threads that
// saves the unit's state: every save finishes, as the unit registers its timer and removes it
// (when the host hands it another loop) with no lock of its own held. The timer lives as long
// as the unit, initialised or not; only the registration in force sends the notices, and a
// host late with a removed timer's call, even after the unit has gone, reaches nothing of it.
TEST_F(Aurelith, HostThreadSavesTheStateInsideTheRunLoopsAddAndRemove)
{
    Install();
    Make();
    int notices = 0;
    ASSERT_EQ(unit->AddPropertyListener(kAudioUnitProperty_BypassEffect, CountNotice, &notices), noErr);
    std::vector<std::thread> savers;
    std::vector<std::string> stuck;
    HandLoop first, second;
    for (HandLoop* loop : {&first, &second}) {
        const std::string name = loop == &first ? "the first loop's " : "the second loop's ";
        loop->onAdd = [&, name] {
            if (!SaveFinishes(unit.get(), savers)) stuck.push_back(name + "addTimer");
        };
        loop->onRemove = [&, name] {
            if (!SaveFinishes(unit.get(), savers)) stuck.push_back(name + "remove");
        };
    }
    const AUHostRunLoop a = first.Functions(), b = second.Functions();
    ASSERT_EQ(Set(kAudioUnitProperty_HostRunLoop, &a, sizeof a), noErr);
    ASSERT_EQ(Set(kAudioUnitProperty_HostRunLoop, &b, sizeof b), noErr);
    std::string stuckCalls;
    for (const std::string& s : stuck) stuckCalls += " " + s;
    EXPECT_EQ(stuckCalls, "") << "saves stuck inside these run-loop calls";
    EXPECT_EQ(first.adds, 1);
    EXPECT_EQ(first.removes, 1);
    EXPECT_EQ(first.Registered(), 0);
    EXPECT_EQ(second.adds, 1);
    EXPECT_EQ(second.Registered(), 1);
    ASSERT_EQ(unit->DoInitialize(), noErr);
    ASSERT_EQ(unit->DoUninitialize(), noErr);
    EXPECT_EQ(second.Registered(), 1) << "the timer runs for the unit's whole life";

    const uint32_t on = 1;
    ASSERT_EQ(Set(kAudioUnitProperty_BypassEffect, &on, 4), noErr);
    first.FireAll();
    EXPECT_EQ(notices, 0) << "the removed timer sent the notice";
    second.FireAll();
    EXPECT_EQ(notices, 1);

    first.onRemove = second.onRemove = nullptr;
    unit.reset();
    EXPECT_EQ(second.removes, 1);
    EXPECT_EQ(second.Registered(), 0);
    first.FireAll();
    second.FireAll();
    for (std::thread& t : savers) t.join();
}

// Two host threads hand the unit a run loop at once (two loops, or the same loop twice): the
// second set goes through while the first one's addTimer is under way, and in the end the
// timer is registered once, on the loop set last; the first registration is removed by itself,
// never the other's on the same loop. The close then leaves nothing registered.
TEST_F(Aurelith, RunLoopSetOnTwoThreadsAtOnceLeavesOneTimer)
{
    Install();
    for (bool sameLoop : {false, true}) {
        SCOPED_TRACE(sameLoop ? "the same loop twice" : "two loops");
        Make();
        int notices = 0;
        ASSERT_EQ(unit->AddPropertyListener(kAudioUnitProperty_BypassEffect, CountNotice, &notices), noErr);
        HandLoop first, other;
        HandLoop& second = sameLoop ? first : other;
        const AUHostRunLoop a = first.Functions(), b = second.Functions();
        std::thread setter;
        bool armed = true, secondSetReturned = false;
        first.onAdd = [&] {
            if (!armed) return;
            armed = false;
            auto done = std::make_shared<std::promise<OSStatus>>();
            std::future<OSStatus> set = done->get_future();
            setter = std::thread([&, done] { done->set_value(Set(kAudioUnitProperty_HostRunLoop, &b, sizeof b)); });
            secondSetReturned =
                set.wait_for(std::chrono::seconds(5)) == std::future_status::ready && set.get() == noErr;
        };
        ASSERT_EQ(Set(kAudioUnitProperty_HostRunLoop, &a, sizeof a), noErr);
        setter.join();
        EXPECT_TRUE(secondSetReturned) << "the second set waited for the first one's addTimer";
        EXPECT_EQ(first.Registered() + other.Registered(), 1);
        EXPECT_EQ(second.Registered(), 1);
        EXPECT_EQ(first.removes, 1);

        const uint32_t on = 1;
        ASSERT_EQ(Set(kAudioUnitProperty_BypassEffect, &on, 4), noErr);
        first.FireAll();
        if (!sameLoop) other.FireAll();
        EXPECT_EQ(notices, 1) << "only the timer in force sends the notice";

        unit.reset();
        EXPECT_EQ(first.Registered() + other.Registered(), 0);
        first.FireAll();
        other.FireAll();
    }
}

// The host closes the unit on one thread while its run loop's thread is inside the unit's timer
// (in a listener of the notice it sends): the close waits for that call to return before the
// unit goes (under AddressSanitizer a use after free otherwise), and removes the timer.
TEST_F(Aurelith, CloseWaitsForATimerCallOnAnotherThread)
{
    Install();
    Make();
    HandLoop loop;
    const AUHostRunLoop functions = loop.Functions();
    ASSERT_EQ(Set(kAudioUnitProperty_HostRunLoop, &functions, sizeof functions), noErr);
    struct Probe {
        std::atomic<bool> inside{false};
        bool closeWaited = false;
        static void Notice(void* user, AudioComponentInstance, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
        {
            Probe* p = static_cast<Probe*>(user);
            p->inside = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (VelmoraAU::ShellTimerStopsWaiting() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            p->closeWaited = VelmoraAU::ShellTimerStopsWaiting() == 1;
        }
    } probe;
    ASSERT_EQ(unit->AddPropertyListener(kAudioUnitProperty_BypassEffect, Probe::Notice, &probe), noErr);
    const uint32_t on = 1;
    ASSERT_EQ(Set(kAudioUnitProperty_BypassEffect, &on, 4), noErr);
    std::thread ui([&] { loop.FireAll(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!probe.inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(probe.inside) << "the timer call sent no notice";
    unit.reset();
    ui.join();
    EXPECT_TRUE(probe.closeWaited) << "the close did not wait for the timer call";
    EXPECT_EQ(loop.Registered(), 0);
    EXPECT_EQ(VelmoraAU::ShellTimerStopsWaiting(), 0);
}

// The host's offline-render property reaches the engine (an offline bounce may wait for what the
// engine prepares in the background), reads back as set, and takes only a global 32-bit value.
TEST_F(Aurelith, OfflineRenderPropertyReachesTheEngine)
{
    Install();
    Make();
    J().offline = -1;
    uint32_t size = 0;
    Boolean writable = 0;
    ASSERT_EQ(
        unit->DispatchGetPropertyInfo(kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0, &size, &writable),
        noErr);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(writable);
    uint32_t value = 7;
    ASSERT_EQ(Get(kAudioUnitProperty_OfflineRender, value), noErr);
    EXPECT_EQ(value, 0u);
    for (uint32_t set : {1u, 0u, 1u}) {
        ASSERT_EQ(Set(kAudioUnitProperty_OfflineRender, &set, 4), noErr);
        EXPECT_EQ(J().offline, int(set));
        ASSERT_EQ(Get(kAudioUnitProperty_OfflineRender, value), noErr);
        EXPECT_EQ(value, set);
    }
    const uint32_t off = 0;
    EXPECT_EQ(Set(kAudioUnitProperty_OfflineRender, &off, 2), kAudio_ParamError);
    EXPECT_EQ(unit->DispatchSetProperty(kAudioUnitProperty_OfflineRender, kAudioUnitScope_Input, 0, &off, 4),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(J().offline, 1);
}

TEST_F(Aurelith, StateCarriesBankProgramAndPatch)
{
    Install();
    Make();
    AUClassInfo s;
    const std::vector<uint8_t> image = Save();
    ASSERT_TRUE(s.Parse(image.data(), image.size()));
    const std::vector<uint8_t>* pres = s.Get("PRES");
    ASSERT_NE(pres, nullptr);
    ASSERT_EQ(pres->size(), size_t(kPresSize));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pres->data() + 4)), "Velmora Bass");
    EXPECT_EQ((*pres)[67], 0);
    ASSERT_NE(s.Get("VMOS"), nullptr);

    // Restored: bank selected first, then the patch; no value events.
    Recorder rec;
    unit->AddEventListener(Recorder::Event, &rec);
    J().Reset();
    ASSERT_EQ(Restore(s), noErr);
    EXPECT_TRUE(J().Has("LoadPatchDir 0 Velmora Bass"));
    EXPECT_EQ(J().Last("SetChunk").compare(0, 12, "SetChunk 0 0"), 0);
    EXPECT_TRUE(rec.lines.empty());

    // The patch goes into the bank and program the state names (a program outside the
    // list counts as 0), so that saving again gives the same record.
    for (const auto& c :
         {std::make_pair(5, std::string("SetChunk 2 5")), std::make_pair(500, std::string("SetChunk 2 0"))}) {
        std::vector<uint8_t> record(kPresSize, 0);
        record[0] = uint8_t(c.first & 0xFF);
        record[1] = uint8_t(c.first >> 8);
        std::memcpy(record.data() + 4, "Drums", 5);
        s.Set("PRES", record);
        J().Reset();
        ASSERT_EQ(Restore(s), noErr);
        EXPECT_TRUE(J().Has("LoadPatchDir 2 Drums"));
        EXPECT_EQ(J().Last("SetChunk").compare(0, c.second.size(), c.second), 0) << J().Last("SetChunk");
    }
}

TEST_F(Aurelith, RestoreBoundsPresAndRefusesDamagedImages)
{
    Install();
    Make();
    struct Case {
        const char* what;
        AUClassInfo state;
        std::string bankCall;   // expected LoadPatchDir, "" for none
    } cases[] = {
        {"PRES alone switches the bank", Pres("Drums"), "LoadPatchDir 2 Drums"},
        {"empty name: entry 0", Pres(""), "LoadPatchDir 0 Velmora Bass"},
        {"short PRES: name from the bytes there are", Pres("Drums", 9), "LoadPatchDir 2 Drums"},
        {"PRES cut inside the name", Pres("Drums", 7), ""},
        {"name without terminator", Pres(std::string(64, 'x'), 68), ""},
        {"unknown bank", Pres("Elsewhere"), ""},
    };
    for (const Case& c : cases) {
        J().Reset();
        ASSERT_EQ(Restore(c.state), noErr) << c.what;
        EXPECT_EQ(J().Last("LoadPatchDir"), c.bankCall) << c.what;
        EXPECT_EQ(J().Count("SetChunk"), 0) << c.what << ": the patch stays";
    }
    // A damaged image or one of another unit changes nothing.
    J().Reset();
    const uint8_t garbage[] = {'A', 'U', 'C', 'I', 200, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(Set(kAudioUnitProperty_ClassInfo, garbage, sizeof garbage), kAudioUnitErr_InvalidPropertyValue);
    AUClassInfo other = Pres("Drums");
    const uint8_t type[4] = {'x', 'u', 'm', 'a'};
    other.Set("type", type, 4);
    EXPECT_EQ(Restore(other), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_TRUE(J().calls.empty());
}

TEST_F(Aurelith, UpdateDisplayAnnouncesParameterListAndInfo)
{
    Install();
    Make();
    std::vector<AudioUnitPropertyID> ids;
    auto listener = [](void* ref, AudioComponentInstance, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement) {
        static_cast<std::vector<AudioUnitPropertyID>*>(ref)->push_back(id);
    };
    unit->AddPropertyListener(kAudioUnitProperty_ParameterList, listener, &ids);
    unit->AddPropertyListener(kAudioUnitProperty_ParameterInfo, listener, &ids);
    unit->UpdateDisplay();
    EXPECT_EQ(ids,
              (std::vector<AudioUnitPropertyID>{kAudioUnitProperty_ParameterList, kAudioUnitProperty_ParameterInfo}));
    unit->ForceProgramChange(3, 3);   // the host is not told about programs
    EXPECT_EQ(ids.size(), 2u);
}

// ---- render ----

struct Output {
    std::vector<float> left, right;
    std::vector<uint8_t> memory;
    AudioBufferList* list;
    Output(uint32_t frames, uint32_t buffers = 2, uint32_t channelsEach = 1, bool nullData = false)
        : left(frames * channelsEach, 7.0f), right(frames * channelsEach, 7.0f),
          memory(offsetof(AudioBufferList, mBuffers) + buffers * sizeof(AudioBuffer))
    {
        list = reinterpret_cast<AudioBufferList*>(memory.data());
        list->mNumberBuffers = buffers;
        for (uint32_t b = 0; b < buffers; ++b) {
            list->mBuffers[b].mNumberChannels = channelsEach;
            list->mBuffers[b].mDataByteSize = frames * channelsEach * 4;
            list->mBuffers[b].mData = nullData ? nullptr : (b == 0 ? left.data() : right.data());
        }
    }
    float Sample(int b, uint32_t i) const { return static_cast<const float*>(list->mBuffers[b].mData)[i]; }
    // Every sample of every buffer in the list is 0.
    bool AllZero() const
    {
        for (uint32_t b = 0; b < list->mNumberBuffers; ++b) {
            const float* x = static_cast<const float*>(list->mBuffers[b].mData);
            for (uint32_t i = 0; x && i < list->mBuffers[b].mDataByteSize / 4; ++i)
                if (x[i] != 0.0f) return false;
        }
        return true;
    }
};

TEST_F(Aurelith, RenderWritesItsOutputsInEveryCase)
{
    Install();
    Make();
    const uint32_t max = 512;
    ASSERT_EQ(Set(kAudioUnitProperty_MaximumFramesPerSlice, &max, 4), noErr);
    AudioUnitRenderActionFlags flags = 0;

    Output before(64);
    EXPECT_EQ(unit->DoRender(&flags, nullptr, 0, 64, before.list), kAudioUnitErr_Uninitialized);
    EXPECT_TRUE(before.AllZero());
    ASSERT_EQ(unit->DoInitialize(), noErr);

    struct Case {
        const char* what;
        uint32_t frames, buffers, channelsEach, bus;
        OSStatus result;
    } cases[] = {
        {"no input callback", 256, 2, 1, 0, noErr},
        {"one frame", 1, 2, 1, 0, noErr},
        {"too many frames", 513, 2, 1, 0, kAudioUnitErr_TooManyFramesToProcess},
        {"interleaved", 64, 1, 2, 0, kAudioUnitErr_FormatNotSupported},
        {"another bus", 64, 2, 1, 1, kAudioUnitErr_InvalidElement},
        {"mono output", 64, 1, 1, 0, noErr},
    };
    for (const Case& c : cases) {
        Output out(c.frames, c.buffers, c.channelsEach);
        EXPECT_EQ(unit->DoRender(&flags, nullptr, c.bus, c.frames, out.list), c.result) << c.what;
        EXPECT_TRUE(out.AllZero()) << c.what;   // the stand-in engine is silent without notes
    }
    Output none(0);
    EXPECT_EQ(unit->DoRender(&flags, nullptr, 0, 0, none.list), noErr);
    EXPECT_EQ(none.left.size(), 0u);
    EXPECT_EQ(unit->DoRender(&flags, nullptr, 0, 64, nullptr), kAudio_ParamError);

    // Buffers without memory get the unit's own, with the rendered samples in them.
    Output own(256, 2, 1, true);
    ASSERT_EQ(unit->DoRender(&flags, nullptr, 0, 256, own.list), noErr);
    ASSERT_NE(own.list->mBuffers[0].mData, nullptr);
    EXPECT_EQ(own.list->mBuffers[0].mDataByteSize, 1024u);
    EXPECT_EQ(own.Sample(0, 255), 0.0f);

    // Re-initialising works and keeps rendering.
    ASSERT_EQ(unit->DoUninitialize(), noErr);
    ASSERT_EQ(unit->DoInitialize(), noErr);
    unit->DoMIDIEvent(0x90, 69, 100, 0);
    Output a(512), b(512);
    ASSERT_EQ(unit->DoRender(&flags, nullptr, 0, 512, a.list), noErr);
    EXPECT_GT(testsupport::Peak(a.left), 0.1);   // the note, one engine block late
    EXPECT_EQ(a.left[255], 0.0f);
    EXPECT_NE(a.left[300], 0.0f);
}

// Without an engine the unit answers the host's questions and saves a state without engine
// data, but refuses to initialize, so that the host reports it as failed instead of running
// a silent one; a render call on it is refused too.
TEST_F(Aurelith, WithoutEngineTheUnitRefusesToInitialize)
{
    Make();   // nothing installed
    EXPECT_EQ(unit->Synth(), nullptr);
    EXPECT_EQ(unit->DoInitialize(), kAudioUnitErr_FailedInitialization);
    AudioUnitRenderActionFlags flags = 0;
    Output out(256);
    EXPECT_EQ(unit->DoRender(&flags, nullptr, 0, 256, out.list), kAudioUnitErr_Uninitialized);
    AUClassInfo s;
    EXPECT_EQ(unit->SaveState(s), noErr);
    EXPECT_FALSE(s.Has("VMOS"));
    EXPECT_FALSE(s.Has("PRES"));
}

TEST_F(Aurelith, MidiStatusBytesAreSplitAndFiltered)
{
    Install();
    Make();
    ASSERT_EQ(unit->DoInitialize(), noErr);
    struct Case {
        uint32_t status, d1, d2;
        OSStatus result;
        int data1, data2, status_;   // what the engine gets, status_ -1 for nothing
    } cases[] = {
        {0x91, 60, 100, noErr, 60, 100, 0x91},
        {0x81, 60, 64, noErr, 60, 0, 0x91},   // note off: note on with velocity 0
        {0xA2, 200, 130, noErr, 72, 2, 0xA2},   // data bytes masked to 7 bits
        {0xC0, 5, 0, noErr, 0, 0, -1},   // program change dropped
        {0xF8, 0, 0, noErr, 0, 0, -1},   // system message dropped
        {0xB1, 101, 0, noErr, 101, 0, 0xB1},   // RPN select on channel 2 passes
        {0x45, 0, 0, kAudio_ParamError, 0, 0, -1},   // not a status byte
    };
    for (const Case& c : cases) {
        J().midi.clear();
        EXPECT_EQ(unit->DoMIDIEvent(c.status, c.d1, c.d2, 0), c.result);
        AudioUnitRenderActionFlags flags = 0;
        Output out(256);
        ASSERT_EQ(unit->DoRender(&flags, nullptr, 0, 256, out.list), noErr);
        if (c.status_ < 0) {
            EXPECT_TRUE(J().midi.empty()) << std::hex << c.status;
        } else {
            ASSERT_EQ(J().midi.size(), 1u) << std::hex << c.status;
            EXPECT_EQ(J().midi[0].data1, c.data1);
            EXPECT_EQ(J().midi[0].data2, c.data2);
            EXPECT_EQ(J().midi[0].status, c.status_);
        }
    }
    EXPECT_EQ(unit->SelectedRPN(), 0);   // controller 101 on channel 2 changes no selection
}

}   // namespace
