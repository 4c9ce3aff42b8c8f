#include "StandInHttpServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace mxo::test
{

struct StandInHttpServer::State
{
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenEnded { false };
    int port = 0;

    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::deque<Answer>> routes;
    std::vector<Recorded> recorded;

    void handle (const httplib::Request& request, httplib::Response& response)
    {
        Answer answer { 404, R"({"error":{"type":"not_scripted","message":"No answer is scripted for this route"}})" };
        {
            const std::lock_guard guard (mutex);
            Recorded r { request.method, request.path, request.body, {} };
            for (const auto& [name, value] : request.headers)
                r.headers.emplace (name, value);
            recorded.push_back (std::move (r));

            if (auto route = routes.find ({ request.method, request.path }); route != routes.end() && ! route->second.empty())
            {
                answer = route->second.front();
                if (route->second.size() > 1)
                    route->second.pop_front();
            }
        }

        if (answer.delayMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (answer.delayMs));
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header (name.c_str(), value);
        response.set_content (answer.body, answer.contentType.c_str());
    }
};

StandInHttpServer::StandInHttpServer() : state (std::make_shared<State>())
{
    auto* s = state.get();
    const auto handler = [s] (const httplib::Request& request, httplib::Response& response) { s->handle (request, response); };
    s->server.Get (".*", handler);
    s->server.Post (".*", handler);
    s->server.Put (".*", handler);
    s->server.Delete (".*", handler);
    s->port = s->server.bind_to_any_port ("127.0.0.1");
    s->thread = std::thread ([s] {
        s->server.listen_after_bind();
        s->listenEnded = true;
    });
    // Without a limit: stop() does nothing before the server runs, and the destructor's join would
    // then never return.
    while (! s->server.is_running() && ! s->listenEnded)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

StandInHttpServer::~StandInHttpServer()
{
    state->server.stop();
    if (state->thread.joinable())
        state->thread.join();
}

int StandInHttpServer::port() const
{
    return state->port;
}

std::string StandInHttpServer::url() const
{
    return "http://127.0.0.1:" + std::to_string (state->port);
}

void StandInHttpServer::script (const std::string& method, const std::string& path, Answer answer)
{
    const std::lock_guard guard (state->mutex);
    state->routes[{ method, path }].push_back (std::move (answer));
}

std::vector<StandInHttpServer::Recorded> StandInHttpServer::requests() const
{
    const std::lock_guard guard (state->mutex);
    return state->recorded;
}

} // namespace mxo::test
