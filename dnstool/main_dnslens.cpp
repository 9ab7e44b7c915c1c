// dnslens: the DNS query tool.
int main() { return 0; }
