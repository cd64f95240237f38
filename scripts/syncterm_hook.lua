-- Loads the SyncTERM-compatible globals the first time a script reads one of their names, so
-- scripts that never use them make no request for them.
local names = {}
for name in ([[expect expect_pattern expect_regex must_expect waitfor readline quiet sleep idle
  set_timeout on off send sendln screen screen_size cursor buffer clear raw connected disconnect
  quit now message input confirm log bbs script_path regex before matched]]):gmatch("%S+") do
  names[name] = true
end
local globals = _G
setmetatable(globals, {
  __index = function(_, name)
    if not names[name] then return nil end
    setmetatable(globals, nil)
    require("syncterm")
    return rawget(globals, name)
  end,
})
