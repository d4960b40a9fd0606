// The browser runtime's helper process.
int main() { return 0; }
