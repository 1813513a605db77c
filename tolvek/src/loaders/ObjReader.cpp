// Wavefront OBJ meshes as collision geometries, parsed by tinyobjloader's streaming
// interface: it hands over each vertex and each face as it reads them, with the face's
// indices as written, so faces keep all their vertices and every index can be checked and
// blamed on its line.
#include "loaders/FileReaders.h"
#include "loaders/MeshInterior.h"

#include <tvk/tolvek/GeometryLoaders.h>

#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>

namespace tvk {
namespace {

// The line number of every byte offset of a text, with the line breaks tinyobjloader
// reads: "\n", "\r\n" and a lone "\r".
class LineTable {
public:
    explicit LineTable(const std::string& text)
    {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool lineBreak =
                text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
            if (lineBreak) {
                starts_.push_back(i + 1);
            }
        }
    }

    /// The 1-based number of the line that holds byte `offset`.
    unsigned lineOf(std::size_t offset) const
    {
        return static_cast<unsigned>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                     starts_.begin());
    }

private:
    std::vector<std::size_t> starts_;
};

// What the callbacks collect. The first fault found is kept and everything after it is
// ignored; the reader throws once tinyobjloader returns.
struct ObjCollector {
    std::istringstream* stream;
    const LineTable* lines;
    ObjMesh mesh;
    std::vector<unsigned> faceLines; // line of every face
    unsigned faultLine = 0;
    std::string fault;

    // The line tinyobjloader has just read: the one that holds its last consumed byte.
    unsigned currentLine()
    {
        const auto consumed = stream->rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in);
        return lines->lineOf(consumed > 0 ? static_cast<std::size_t>(consumed) - 1 : 0);
    }

    void setFault(const std::string& message)
    {
        if (fault.empty()) {
            faultLine = currentLine();
            fault = message;
        }
    }
};

void onVertex(void* data, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t)
{
    auto& collector = *static_cast<ObjCollector*>(data);
    if (!collector.fault.empty()) {
        return;
    }
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        collector.setFault("a vertex coordinate is not finite");
        return;
    }
    collector.mesh.points.emplace_back(x, y, z);
}

void onFace(void* data, tinyobj::index_t* indices, int count)
{
    auto& collector = *static_cast<ObjCollector*>(data);
    if (!collector.fault.empty()) {
        return;
    }
    if (count < 3) {
        collector.setFault("a face needs at least three vertices");
        return;
    }
    const auto defined = static_cast<long long>(collector.mesh.points.size());
    std::vector<unsigned> face;
    face.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // As written: 1-based from the first vertex, or negative, counting back from the
        // last vertex read so far.
        const long long written = indices[i].vertex_index;
        const long long index = written > 0 ? written - 1 : defined + written;
        if (written == 0 || index < 0) {
            collector.setFault("vertex index " + std::to_string(written) + " names no vertex");
            return;
        }
        face.push_back(static_cast<unsigned>(index)); // below 2^31: read as an int
    }
    collector.mesh.faces.push_back(std::move(face));
    collector.faceLines.push_back(collector.currentLine());
}

} // namespace

ObjMesh readObjMesh(const std::string& text, const std::string& path)
{
    const LineTable lines(text);
    std::istringstream stream(text);
    ObjCollector collector{&stream, &lines, {}, {}, 0, {}};
    tinyobj::callback_t callbacks;
    callbacks.vertex_cb = onVertex;
    callbacks.index_cb = onFace;
    std::string warnings;
    std::string errors;
    if (!tinyobj::LoadObjWithCallback(stream, callbacks, &collector, nullptr, &warnings, &errors)) {
        throwFileError(path, 0, errors.empty() ? "not a readable OBJ file" : errors);
    }
    if (!collector.fault.empty()) {
        throwFileError(path, collector.faultLine, collector.fault);
    }

    // Positive indices may name vertices that follow the face.
    const std::size_t vertexCount = collector.mesh.points.size();
    for (std::size_t f = 0; f < collector.mesh.faces.size(); ++f) {
        for (const unsigned index : collector.mesh.faces[f]) {
            if (index >= vertexCount) {
                throwFileError(path, collector.faceLines[f],
                               "vertex index " + std::to_string(std::size_t(index) + 1) +
                                   " names no vertex (the file has " +
                                   std::to_string(vertexCount) + ")");
            }
        }
    }
    if (collector.mesh.faces.empty()) {
        throwFileError(path, 0, "the file has no face");
    }
    return std::move(collector.mesh);
}

std::unique_ptr<TvkGeometry> loadObjGeometry(const std::string& path, unsigned cellsPerLongestSide)
{
    checkCellsPerSide(cellsPerLongestSide);
    std::ifstream file = openFile(path);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    checkReadSucceeded(file, path);
    ObjMesh mesh = readObjMesh(text, path);

    auto geometry = makeGeometry(path, std::move(mesh.points), std::move(mesh.faces));
    geometry->setExtraData(makeInteriorSphereTree(*geometry, cellsPerLongestSide).release());
    return geometry;
}

} // namespace tvk
