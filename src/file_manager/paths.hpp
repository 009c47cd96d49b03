// Path texts as the file manager reads them: by components, never touching
// the file system. A component is a text between "/" separators; empty
// components and "." inside a path are not components, a leading "." is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolva::file_manager {

// The last component when it is a name (not ".", "..", or the root).
std::optional<std::string_view> last_component(std::string_view path);

// The path without its last component, trailing separators dropped; "" for
// a path of one relative component, none for the root and the empty path.
std::optional<std::string_view> parent_of(std::string_view path);

// `name` appended to `base` with one separator between them ("" + name is
// name; a base ending in "/" gets none more).
std::string join(std::string_view base, std::string_view name);

// The path with its last component replaced by `name`; a path without a
// last component gets `name` appended.
std::string with_name(std::string_view path, std::string_view name);

// Whether `path` is `prefix` or lies under it, component by component
// (so "/a/b/" is "/a/b", and "/a/bc" does not lie under "/a/b").
bool starts_with_components(std::string_view path, std::string_view prefix);
bool same_components(std::string_view a, std::string_view b);

// The extension of a name: the text after its last "."; none when the name
// has no "." or its only "." is its first byte.
std::optional<std::string_view> extension(std::string_view name);

}  // namespace kolva::file_manager
