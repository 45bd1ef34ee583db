// A stand-in for the desktop portal's file chooser, for tests on a private session bus. It
// owns org.freedesktop.portal.Desktop, records each OpenFile/SaveFile request (method,
// parent, title, filters, folder, name) to the record file, answers the call with the
// request's handle and then sends the Request's Response signal: with the given URI, or with
// "cancelled" (response 1). It prints "ready" once it owns the name and runs until its bus ends.
//
//   standin_portal RECORD_FILE (--answer URI | --cancel | --error | --vanish)
#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_record;
std::string g_answer;
int g_mode = 0;   // 0 answer, 1 cancel, 2 error reply, 3 hand out the request and leave

// Opens and closes the file on each call, so the text can be read by the test while this process
// still runs.
void Record(const std::string& text)
{
    FILE* f = std::fopen(g_record.c_str(), "a");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Turns the filter list, an array of (name, array of (kind, pattern)), into one line. A filter
// "WAV files (*.wav)" with the patterns (0, "*.wav") and (0, "*.WAV") gives "WAV files (*.wav):
// 0,*.wav 0,*.WAV;". A value that is no array gives "?".
std::string ReadFilters(DBusMessageIter* variant)
{
    std::string out;
    DBusMessageIter list;
    if (dbus_message_iter_get_arg_type(variant) != DBUS_TYPE_ARRAY) return "?";
    dbus_message_iter_recurse(variant, &list);
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list)) {
        DBusMessageIter filter, patterns;
        dbus_message_iter_recurse(&list, &filter);
        const char* name = "";
        if (dbus_message_iter_get_arg_type(&filter) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&filter, &name);
        out += std::string(name) + ":";
        dbus_message_iter_next(&filter);
        // A filter without a pattern array keeps its "name:" but gets no closing ";", so it shows
        // in the record.
        if (dbus_message_iter_get_arg_type(&filter) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&filter, &patterns);
        for (; dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&patterns)) {
            DBusMessageIter p;
            dbus_message_iter_recurse(&patterns, &p);
            dbus_uint32_t kind = 9;
            const char* glob = "";
            dbus_message_iter_get_basic(&p, &kind);
            dbus_message_iter_next(&p);
            dbus_message_iter_get_basic(&p, &glob);
            out += " " + std::to_string(kind) + "," + glob;
        }
        out += ";";
    }
    return out;
}

// Handles one message. The request is recorded before anything is sent back, so a caller that has
// its answer, or an error, can already find the record complete.
void Handle(DBusConnection* c, DBusMessage* m)
{
    const bool open = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile");
    const bool save = dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile");
    // Signals from the bus, such as NameAcquired, also come through here and are dropped. Other
    // method calls get an error at once, which spares their caller the wait for a timeout.
    if (!open && !save) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL && !dbus_message_get_no_reply(m)) {
            DBusMessage* e = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "not here");
            dbus_connection_send(c, e, nullptr);
            dbus_message_unref(e);
        }
        return;
    }
    std::string text = std::string("method ") + (open ? "OpenFile" : "SaveFile") + "\n";
    DBusMessageIter it;
    const char* parent = "";
    const char* title = "";
    // Stands in the handle when the options carry no handle_token.
    std::string token = "t";
    dbus_message_iter_init(m, &it);
    dbus_message_iter_get_basic(&it, &parent);
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &title);
    dbus_message_iter_next(&it);
    text += std::string("parent ") + parent + "\ntitle " + title + "\n";
    DBusMessageIter dict;
    dbus_message_iter_recurse(&it, &dict);
    // The lines follow the order in which the caller put its options, so a test that compares the
    // whole record also fixes that order. Options with other keys leave no trace.
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = "";
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        const std::string k = key;
        if (k == "handle_token" || k == "current_name") {
            const char* s = "";
            // s points into the message, which main releases after Handle returns; both uses below
            // copy it.
            dbus_message_iter_get_basic(&variant, &s);
            if (k == "handle_token")
                token = s;
            else
                text += std::string("name ") + s + "\n";
        } else if (k == "filters") {
            text += "filters " + ReadFilters(&variant) + "\n";
        } else if (k == "current_folder") {
            // The folder comes as bytes that should end in a zero. "/tmp/" with its zero has n = 6
            // and is recorded as 5 characters; without the zero all bytes are kept and " (not
            // terminated)" is added, so a comparison with the plain folder fails.
            DBusMessageIter bytes;
            dbus_message_iter_recurse(&variant, &bytes);
            const unsigned char* p = nullptr;
            int n = 0;
            dbus_message_iter_get_fixed_array(&bytes, &p, &n);
            const bool terminated = n > 0 && p[n - 1] == 0;
            text += std::string("folder ") +
                std::string(reinterpret_cast<const char*>(p), terminated ? size_t(n - 1) : size_t(n)) +
                (terminated ? "" : " (not terminated)") + "\n";
        }
    }
    // The closing "end" shows that the options were read through to the last one.
    Record(text + "end\n");
    // The call itself fails here: the caller gets no handle, and no Response follows.
    if (g_mode == 2) {
        DBusMessage* e = dbus_message_new_error(m, DBUS_ERROR_FAILED, "the stand-in refuses");
        dbus_connection_send(c, e, nullptr);
        dbus_message_unref(e);
        dbus_connection_flush(c);
        return;
    }
    // Builds the request path by the portal's convention: the sender ":1.42" with the token "abc"
    // gives ".../request/1_42/abc". A client can work out this path beforehand and listen on it
    // before it calls, so the quick Response below isn't missed.
    std::string sender = dbus_message_get_sender(m) ? dbus_message_get_sender(m) : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    DBusMessage* reply = dbus_message_new_method_return(m);
    const char* h = handle.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
    // Sent before the signal; messages on one connection keep their order, so the caller learns
    // the handle first.
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);

    if (g_mode == 3) {
        // Sending only queues the reply; without the flush the exit could lose it, and the caller
        // would see a failed call instead of an open request.
        dbus_connection_flush(c);
        std::exit(0);   // the portal ends while its dialog would be open
    }
    // The signal names no destination, so the bus delivers it to those whose match rules fit the
    // request path.
    DBusMessage* signal = dbus_message_new_signal(h, "org.freedesktop.portal.Request", "Response");
    DBusMessageIter s, results;
    dbus_message_iter_init_append(signal, &s);
    const dbus_uint32_t response = g_mode == 1 ? 1 : 0;
    dbus_message_iter_append_basic(&s, DBUS_TYPE_UINT32, &response);
    // The results dictionary is opened for a cancel too and then stays empty, since the signal's
    // signature requires both arguments.
    dbus_message_iter_open_container(&s, DBUS_TYPE_ARRAY, "{sv}", &results);
    // Adds one entry, "uris", whose variant holds an array with the single string g_answer.
    // Containers must be closed from the inside out, each with the parent it was opened from.
    if (g_mode == 0) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* key = "uris";
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
        const char* u = g_answer.c_str();
        dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &u);
        dbus_message_iter_close_container(&variant, &uris);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&results, &entry);
    }
    dbus_message_iter_close_container(&s, &results);
    dbus_connection_send(c, signal, nullptr);
    dbus_message_unref(signal);
    dbus_connection_flush(c);
}

}   // namespace

// Exit status 2 means wrong arguments, 1 that the bus or the name could not be had, 0 that the bus
// ended or the "--vanish" request was served.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: standin_portal RECORD_FILE (--answer URI | --cancel | --error | --vanish)\n");
        return 2;
    }
    g_record = argv[1];
    const std::string mode = argv[2];
    // Without a URI, "--answer" matches no branch and ends in the status 2 below. With one, g_mode
    // keeps its 0.
    if (mode == "--answer" && argc > 3)
        g_answer = argv[3];
    else if (mode == "--cancel")
        g_mode = 1;
    else if (mode == "--error")
        g_mode = 2;
    else if (mode == "--vanish")
        g_mode = 3;
    else
        return 2;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!c) {
        std::fprintf(stderr, "standin_portal: %s\n", error.message);
        return 1;
    }
    // libdbus would otherwise end the process itself when a bus connection closes; switched off,
    // the loop below ends and main returns 0.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // Without this flag a taken name would put the process in a queue; here anything but immediate
    // ownership is a failure.
    if (dbus_bus_request_name(c, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "standin_portal: the name is taken\n");
        return 1;
    }
    std::printf("ready\n");
    // Into a pipe stdout is fully buffered, so without the flush a starter waiting for the line
    // would not get it.
    std::fflush(stdout);
    while (dbus_connection_read_write(c, -1)) {
        // One read may bring several messages. All are taken before blocking again, or a queued
        // request would lie there until more traffic came.
        while (DBusMessage* m = dbus_connection_pop_message(c)) {
            Handle(c, m);
            dbus_message_unref(m);
        }
    }
    return 0;
}
