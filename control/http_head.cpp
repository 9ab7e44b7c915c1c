/*
 * Joins the status line and the guard fields, copying `status` unchanged.
 */
#include "control/http_head.h"

std::string HttpAnswerHead(std::string_view status) {
  std::string head = "HTTP/1.0 ";
  head += status;
  head += "\r\n";
  head += kHttpGuardFields;
  return head;
}
