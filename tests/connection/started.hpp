// Starting a whole connect attempt in a test and taking its handle from the Connected event.
#pragma once

#include "connection/connection_thread.hpp"

#include "loopback.hpp"

#include <gtest/gtest.h>

namespace tarnwick::testing {

struct StartedSession {
    base::Receiver<connection::ConnectionEvent> events;
    connection::ConnectionHandle handle;
};

// Runs start_connection with the request and expects Connected as the first event.
inline StartedSession start_and_connect(connection::ConnectRequest request) {
    auto [tab, events] = base::channel<connection::ConnectionEvent>();
    connection::start_connection(std::move(request), std::move(tab));
    StartedSession session{std::move(events), {}};
    auto connected = next_event(session.events);
    EXPECT_TRUE(connected && std::holds_alternative<connection::Connected>(*connected));
    if (connected && std::holds_alternative<connection::Connected>(*connected))
        session.handle = std::move(std::get<connection::Connected>(*connected).handle);
    return session;
}

inline StartedSession start_and_connect(config::SessionProfile profile) {
    connection::ConnectRequest request;
    request.profile = std::move(profile);
    return start_and_connect(std::move(request));
}

}  // namespace tarnwick::testing
