// Files served by path.
#include "FileRoutes.h"

namespace testsupport {

// Copies of this object share the one table through the pointer, so a route added through one copy
// is found by the others.
FileRoutes::FileRoutes() : table_(std::make_shared<Table>()) {}

void FileRoutes::add(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(table_->mutex);
    table_->routes[path] = std::move(route);
}

void FileRoutes::add(const std::string& path, std::string content) {
    Route route;
    route.content = std::move(content);
    // The lock is left to the other overload; std::mutex is not recursive, so it must not be held
    // here as well.
    add(path, std::move(route));
}

ScriptedReply FileRoutes::answer(const RecordedRequest& request) const {
    // The reply is made under the table's lock, so that a large file is copied once, into the reply.
    std::lock_guard<std::mutex> lock(table_->mutex);
    const auto found = table_->routes.find(request.path);
    if (found == table_->routes.end()) return ScriptedReply::text(404, "no such file");
    const Route& route = found->second;
    // Copying the shape first keeps its sending options; a 200 then takes only status, headers and
    // body from the file reply.
    ScriptedReply reply = route.shape;
    if (route.shape.status == 200) {
        ScriptedReply file =
            ScriptedReply::file(request, route.content, route.shape.headers, route.honourRange);
        reply.status = file.status;
        reply.headers = std::move(file.headers);
        reply.body = std::move(file.body);
    } else {
        reply.body = route.content;
    }
    return reply;
}

LoopbackServer::Handler FileRoutes::handler() const {
    // The copy holds the table's shared pointer, so the handler may outlive this object and still
    // sees later additions.
    FileRoutes routes = *this;
    return [routes](const RecordedRequest& request) { return routes.answer(request); };
}

}  // namespace testsupport
