// The compiled part of Asio (with its SSL layer) and Beast, built once for every user of mq_beast
// (Dependencies.cmake). Users include the headers as usual; the target's definitions tell those
// headers to declare, not define, what is built here.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
