#pragma once

// Reads the demo's scene files: JSON in the format that docs/SceneFormat.md describes.
#include "Scene.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace demo {

/// A scene file that the demo cannot run. what() is "<source>: <key>: <reason>", the key a
/// JSON path such as `bodies[2].covariance` (empty when the file is no JSON at all).
class SceneError : public std::runtime_error {
public:
    SceneError(const std::string& source, std::string key, const std::string& reason);
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

/// Reads the scene file at `path`; geometry files named in it are found relative to its
/// folder. Throws SceneError.
Scene readSceneFile(const std::filesystem::path& path);

/// Reads a scene from `text`; `source` names it in messages and `folder` is where its
/// geometry files are found. Throws SceneError.
Scene readSceneText(const std::string& text, const std::string& source, const std::filesystem::path& folder);

/// The scene the demo runs without --scene: examples/demo/scenes/peg.json, built into the
/// program, so that it runs wherever it was copied.
Scene builtInScene();

/// The text of the built-in scene file.
const char* builtInSceneText();

} // namespace demo
