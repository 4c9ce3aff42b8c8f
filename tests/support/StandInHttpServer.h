#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mxo::test
{

/** A stand-in for the planning and account services: an HTTP server on 127.0.0.1 with an ephemeral
    port, answering from a script (method and path to a queue of answers; the last answer of a queue
    repeats) and recording every request. Runs on a thread of its own from construction to destruction. */
class StandInHttpServer
{
public:
    struct Answer
    {
        int status = 200;
        std::string body;
        int delayMs = 0; // before answering
        std::string contentType = "application/json";
        std::map<std::string, std::string> headers {}; // further headers of the answer
    };

    struct Recorded
    {
        std::string method, path, body;
        std::multimap<std::string, std::string> headers; // names as sent
    };

    StandInHttpServer();
    ~StandInHttpServer();

    int port() const;
    std::string url() const; // "http://127.0.0.1:<port>"

    /** Appends an answer to the queue of one route. An unscripted route answers 404. */
    void script (const std::string& method, const std::string& path, Answer answer);

    std::vector<Recorded> requests() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace mxo::test
