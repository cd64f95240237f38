// `tarnwick --lua`: one Lua state per process, the native table, the embedded modules, and the
// script.
#include "script/lua_runner.hpp"

#include "base/utf8.hpp"
#include "script/lua_natives.hpp"
#include "script/script_texts.hpp"

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace tarnwick::script {

namespace {

// Printed to stderr when no arguments are given; the exit status is then 2.
constexpr const char* kUsage = "Usage: tarnwick --lua script.lua [arguments...]\n";
constexpr const char* kVersion = "Tarnwick Lua 1.9.3 (Lua 5.4)\n";

// Handed to run_in_state as light userdata. It lives on run_lua_script's stack for the whole
// protected call.
struct ScriptRun {
    std::string path;  // absolute and link-resolved when that worked
    std::string text;
    std::vector<std::string> args;
};

// On a load failure the message is already on the stack, so lua_error raises it and the message
// handler adds the traceback. On success the compiled chunk is left on top.
void load_or_raise(lua_State* L, std::string_view text, const char* chunk_name) {
    if (luaL_loadbufferx(L, text.data(), text.size(), chunk_name, nullptr) != LUA_OK) lua_error(L);
}

// Loads an embedded module once and stores that one chunk in package.preload under every given
// name, so require of any of them runs the same loader. The stack holds package, preload and the
// chunk, so index -3 is preload, and popping 3 restores the stack.
void preload(lua_State* L, const char* file, const char* chunk_name, std::initializer_list<const char*> names) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    load_or_raise(L, embedded_text(file), chunk_name);
    for (const char* name : names) {
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, name);
    }
    lua_pop(L, 3);
}

// Everything after the state exists, script included, so that a failing step is reported like a
// script error instead of ending the process without a word.
int run_in_state(lua_State* L) {
    // Index 1 holds the ScriptRun that run_lua_script pushed.
    const auto& run = *static_cast<const ScriptRun*>(lua_touserdata(L, 1));
    luaL_openlibs(L);

    // One table is bound to two globals, and both names see the same natives.
    push_native_table(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "__tarnwick_native");
    lua_setglobal(L, "__gorsell_native");

    preload(L, "tarnwick.lua", "@tarnwick.lua", {"tarnwick", "gorsell"});
    preload(L, "syncterm.lua", "@syncterm.lua", {"syncterm"});

    // The script's own folder goes ahead of package.path, so require finds modules beside the
    // script first. For "/home/u/s.lua" the search path begins
    // "/home/u/?.lua;/home/u/?/init.lua;".
    const std::size_t slash = run.path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : run.path.substr(0, slash);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "path");
    const std::string old_path = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    const std::string search = folder + "/?.lua;" + folder + "/?/init.lua;" + old_path;
    lua_pushlstring(L, search.data(), search.size());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);

    // The hook chunk runs before `arg` exists and before the script loads.
    load_or_raise(L, embedded_text("syncterm_hook.lua"), "=tarnwick-syncterm");
    lua_call(L, 0, 0);

    // `arg` is laid out as the stand-alone interpreter's: arg[0] is the script path, then the
    // arguments from 1. The stack check also covers pushing those arguments again as the chunk's
    // varargs.
    luaL_checkstack(L, int(run.args.size()) + 4, "too many script arguments");
    lua_createtable(L, int(run.args.size()), 1);
    const std::string shown_path = base::decode_utf8_lossy(run.path);
    lua_pushlstring(L, shown_path.data(), shown_path.size());
    lua_rawseti(L, -2, 0);
    for (std::size_t i = 0; i < run.args.size(); ++i) {
        lua_pushlstring(L, run.args[i].data(), run.args[i].size());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    lua_setglobal(L, "arg");

    // The "@" prefix makes Lua show the chunk name as a file name in messages and tracebacks.
    const std::string chunk_name = "@" + shown_path;
    load_or_raise(L, run.text, chunk_name.c_str());
    for (const std::string& argument : run.args) lua_pushlstring(L, argument.data(), argument.size());
    lua_call(L, int(run.args.size()), 0);
    return 0;
}

// The error with a traceback, as the stand-alone interpreter shows it.
int describe_error(lua_State* L) {
    // Strings and numbers are used as they are. Other values use their __tostring result when it
    // is a string, or else a description of their type. The traceback starts at level 1, the
    // function that raised.
    const char* message = lua_tostring(L, 1);
    if (!message) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

}  // namespace

std::expected<BoundedRead, int> read_bounded_file(const std::string& path, std::size_t limit) {
    // O_NOCTTY keeps an opened terminal from becoming the controlling terminal. The Closer below
    // closes the descriptor on every return.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    BoundedRead out;
    char buffer[65536];
    while (true) {
        // One byte past the limit tells a file that is too large, however it reports its size.
        const std::size_t want = std::min(sizeof buffer, limit + 1 - out.bytes.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) return out;
        out.bytes.append(buffer, std::size_t(got));
        // The bytes are cleared, so a caller never sees part of a file that was too large.
        if (out.bytes.size() > limit) {
            out.bytes.clear();
            out.too_large = true;
            return out;
        }
    }
}

int run_lua_script(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args.front() == "--version") {
        std::fputs(kVersion, stdout);
        return 0;
    }
    // The host reads our output through a pipe: without this, print would show only at exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    ScriptRun run;
    std::error_code ec;
    // When resolution fails, as for a missing file, the given path is kept so the open error names
    // it.
    const std::filesystem::path resolved = std::filesystem::canonical(args.front(), ec);
    run.path = ec ? args.front() : resolved.string();
    run.args.assign(args.begin() + 1, args.end());

    auto read = read_bounded_file(run.path, kLuaFileLimit);
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", run.path.c_str(), std::strerror(read.error()));
        return 1;
    }
    if (read->too_large) {
        std::fputs("Lua script exceeds 16 MB.\n", stderr);
        return 1;
    }
    run.text = std::move(read->bytes);
    std::string_view text = run.text;
    // The UTF-8 byte order mark is removed before the "#!" check, so an interpreter line after a
    // mark is still found.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The interpreter line goes, its line feed stays, so error lines still match the file.
    if (text.starts_with("#!")) {
        const std::size_t end = text.find('\n');
        // Without a line feed the whole file is the interpreter line, and the script is left
        // empty.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    run.text = std::string(text);

    lua_State* L = luaL_newstate();
    if (!L) {
        std::fputs("not enough memory\n", stderr);
        return 1;
    }
    // The stack is the handler at 1, then the function and its one argument. lua_pcall names index
    // 1 as the message handler.
    lua_pushcfunction(L, describe_error);
    lua_pushcfunction(L, run_in_state);
    lua_pushlightuserdata(L, &run);
    const int status = lua_pcall(L, 1, 0, 1);
    if (status != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "%s\n", message ? message : "(error object is not a string)");
    }
    // Buffered output is flushed before the state closes. The exit status is 0 on success and 1 on
    // any script error.
    std::fflush(stdout);
    lua_close(L);
    return status == LUA_OK ? 0 : 1;
}

}  // namespace tarnwick::script
