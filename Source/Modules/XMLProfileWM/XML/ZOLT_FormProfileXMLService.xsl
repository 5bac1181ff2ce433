<?xml version="1.0" encoding="UTF-8"?>
<!-- The profile items that the style sheets of one service read, with the groups of the kind
     asked for that hold them, and the form that asks about another service. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="asked" select="document/FormProfileXMLService"/>
    <html>
      <head>
        <meta charset="utf-8"/>
        <title>Profile items of <xsl:value-of select="$asked/XMLService"/></title>
        <style>body { font-family: sans-serif; margin: 2em auto; max-width: 36em; color: #222; }</style>
      </head>
      <body>
        <h2>Profile items of <span id="XMLService"><xsl:value-of select="$asked/XMLService"/></span></h2>
        <h3>Items</h3>
        <ul id="XMLServiceItems">
          <xsl:for-each select="document/XMLServiceItems/XMLServiceItem">
            <li><xsl:value-of select="."/></li>
          </xsl:for-each>
        </ul>
        <h3>Groups of kind <xsl:value-of select="$asked/GroupKind"/></h3>
        <ul id="Groups">
          <xsl:for-each select="document/Groups/Group">
            <li><xsl:value-of select="."/></li>
          </xsl:for-each>
        </ul>
        <form id="AskService" method="get" action="ZOLT_FormProfileXMLService">
          <p>
            <label>Service <input type="text" name="XMLService" value="{$asked/XMLService}"/></label>
            <label>Group kind <input type="text" name="GroupKind" value="{$asked/GroupKind}"/></label>
            <button type="submit">List</button>
          </p>
        </form>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
